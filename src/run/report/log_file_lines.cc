/*
 * Composes the run's log texts as plain strings and writes nothing itself. Two functions build the
 * bare texts of a run's first and last lines; the third puts the time and process id before one
 * line and ends it.
 */
#include "run/report/log_file_lines.h"

#include <array>
#include <cstdio>

#include "run/report/shell_quoting.h"

namespace dabrin {

std::string LogFileLine(const LocalTime& time, pid_t pid, std::string_view line) {
  // Holds only the stamp, 27 characters with a four-digit pid; `line` is appended to the string
  // afterwards, so its length is not bounded by this buffer.
  std::array<char, 64> prefix{};
  std::snprintf(prefix.data(), prefix.size(), "%04d/%02d/%02d %02d:%02d:%02d [%ld] ", time.year,
                time.month, time.day, time.hour, time.minute, time.second, static_cast<long>(pid));
  std::string stamped = prefix.data();
  stamped.append(line);
  stamped += '\n';
  return stamped;
}

std::string RunStartedText(const std::vector<std::string>& arguments, const std::string& identity) {
  std::string text = "dabrin " DABRIN_VERSION " started";
  if (!identity.empty()) text += " as run " + identity;
  if (!arguments.empty()) text += ':';
  for (const std::string& argument : arguments)
    text.append(" ").append(ShellQuoted(argument));
  return text;
}

std::string RunEndedText(std::string_view totals, std::chrono::milliseconds elapsed) {
  // A negative time counts as zero, since its remainder would be negative too and spoil the
  // fraction. 12005 ms splits into 12 and 5, padded to "12.005".
  const long long milliseconds = elapsed.count() < 0 ? 0 : elapsed.count();
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(),
                "dabrin " DABRIN_VERSION " ended after %lld.%03lld seconds", milliseconds / 1000,
                milliseconds % 1000);
  std::string ended = text.data();
  if (!totals.empty()) ended.append(": ").append(totals);
  return ended;
}

}  // namespace dabrin
