#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files/file_calls.h"
#include "listing/byte_stream.h"
#include "terminal/signal_stop.h"

namespace dabrin {

// Where an unattended run writes its lines: standard output, standard error
// or the log file.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Writes all of `text`; 0, or the errno of the write that failed.
  virtual int Write(std::string_view text) = 0;
};

// An open descriptor, written through the file calls: a text in one write
// where the system takes it whole (so that a line appended to a shared log
// is never torn), the rest of a partial write in further writes.
class DescriptorOutput : public TextOutput {
 public:
  DescriptorOutput(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  int Write(std::string_view text) override;

 private:
  FileCalls& calls_;
  int fd_;
};

// A write to one of the run's outputs failed: the run ends there. `output`
// names the output in the message: empty for standard output and standard
// error, the file's name for the log file.
class OutputFailed : public RunStop {
 public:
  OutputFailed(int error, std::string output);
  int error() const { return error_; }
  const std::string& output() const { return output_; }

 private:
  int error_;
  std::string output_;
};

// What the run says of a failed write: "write error: No space left on
// device", after the log file's name where it was the log that failed.
std::string WriteErrorText(const OutputFailed& failure);

// A dry run's diff of one listing, gathered into large writes. Flush writes
// what is gathered and throws OutputFailed when that fails; what was not
// flushed is dropped with the object (the listing failed).
class BufferedDiff : public ByteSink {
 public:
  explicit BufferedDiff(TextOutput& out) : out_(out) {}
  void Write(const char* data, std::size_t size) override;
  void Flush();
  // True once any of the diff was written: a real run would change the
  // listing.
  bool wrote() const { return wrote_; }

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  TextOutput& out_;
  std::string gathered_;
  bool wrote_ = false;
};

}  // namespace dabrin
