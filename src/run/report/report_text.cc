#include "run/report/report_text.h"

#include <algorithm>

#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

void AppendPrintable(std::string& text, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) {
    text += c;
    return;
  }
  text += '\\';
  text += static_cast<char>('0' + (byte >> 6));
  text += static_cast<char>('0' + ((byte >> 3) & 7));
  text += static_cast<char>('0' + (byte & 7));
}

bool EndsAName(std::string_view rest) {
  return rest.empty() || rest.starts_with(": ") || rest.starts_with(" to ");
}

// The longest of `names` that stands as a word at `at`, or null.
const std::string* NameAt(std::string_view message, std::size_t at,
                          const std::vector<std::string>& names) {
  if (at > 0 && message[at - 1] != ' ') return nullptr;
  const std::string_view rest = message.substr(at);
  for (const std::string& name : names) {
    if (rest.starts_with(name) && EndsAName(rest.substr(name.size()))) return &name;
  }
  return nullptr;
}

}  // namespace

std::string Counted(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string CountsText(const PassCounters& counters) {
  return Counted(counters.lines_read, "line", "lines") + ", " +
         Counted(counters.zip_entries, "ZIP entry", "ZIP entries") + ", " +
         Counted(counters.date_changes, "date change", "date changes");
}

std::string PrintableText(std::string_view text) {
  std::string printable;
  for (char c : text)
    AppendPrintable(printable, c);
  return printable;
}

std::string MessageNaming(std::string_view message, const std::string& shown,
                          std::vector<std::string> names) {
  names.push_back(shown);
  std::erase(names, std::string());
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string text;
  for (std::size_t at = 0; at < message.size();) {
    if (const std::string* name = NameAt(message, at, names)) {
      text += *name == shown ? "it" : ShellQuoted(*name);
      at += name->size();
    } else {
      AppendPrintable(text, message[at]);
      ++at;
    }
  }
  return text;
}

}  // namespace dabrin
