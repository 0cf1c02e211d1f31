#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "run/report/log_file_lines.h"
#include "run/report/text_output.h"

namespace dabrin {

// The --log-file, opened for appending: each line written after the local
// date and time and the process id, in one write.
class LogFile {
 public:
  // `name` is the file as given, for messages.
  LogFile(TextOutput& file, LogClock& clock, pid_t pid, std::string name);
  // 0, or the errno of the failed write.
  int Write(std::string_view line);
  // Several lines of one moment, in one write.
  int WriteLines(const std::vector<std::string>& lines);
  // The file's name as the log writes it.
  const std::string& shown() const { return shown_; }

 private:
  TextOutput& file_;
  LogClock& clock_;
  pid_t pid_;
  std::string shown_;
};

// The usage error for a log file that cannot be opened, without "dabrin: ":
// "cannot open the log file /var/log/dabrin.log: Permission denied".
std::string LogFileOpenFailureText(const std::string& name, int error);

}  // namespace dabrin
