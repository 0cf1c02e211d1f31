#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "listing/byte_stream.h"

namespace dabrin {

// A listing held in memory that hands out at most read_size bytes per read,
// so that tests can split the input anywhere.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes, std::size_t read_size = 1 << 20)
      : bytes_(bytes), read_size_(read_size) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t count = std::min({size, read_size_, bytes_.size() - consumed_});
    std::memcpy(buffer, bytes_.data() + consumed_, count);
    consumed_ += count;
    ++reads_;
    return count;
  }

  // How many bytes have been handed out so far.
  std::size_t consumed() const { return consumed_; }
  std::size_t reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t read_size_;
  std::size_t consumed_ = 0;
  std::size_t reads_ = 0;
};

// A work file held in memory that remembers how often it was written to.
class StringSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    bytes_.append(data, size);
    ++writes_;
  }

  const std::string& bytes() const { return bytes_; }
  std::size_t writes() const { return writes_; }

 private:
  std::string bytes_;
  std::size_t writes_ = 0;
};

}  // namespace dabrin
