#include "run/report/log_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "run/report/shell_quoting.h"

namespace dabrin {

LogFile::LogFile(TextOutput& file, LogClock& clock, pid_t pid, std::string name)
    : file_(file), clock_(clock), pid_(pid), shown_(ShellQuoted(name)) {}

int LogFile::Write(std::string_view line) {
  return file_.Write(LogFileLine(clock_.LocalNow(), pid_, line));
}

int LogFile::WriteLines(const std::vector<std::string>& lines) {
  const LocalTime now = clock_.LocalNow();
  std::string text;
  for (const std::string& line : lines)
    text += LogFileLine(now, pid_, line);
  return file_.Write(text);
}

std::string LogFileOpenFailureText(const std::string& name, int error) {
  // The log file is opened without following a link of its name, so that
  // nobody can point it at another file: ELOOP means the name is a link.
  const std::string why = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
  return "cannot open the log file " + ShellQuoted(name) + ": " + why;
}

}  // namespace dabrin
