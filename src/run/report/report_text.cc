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

// A name of a message and what it becomes in the text.
struct MessageName {
  std::string name;
  std::string written;
};

// The longest of `names` that stands as a word at `at`, or null.
const MessageName* NameAt(std::string_view message, std::size_t at,
                          const std::vector<MessageName>& names) {
  if (at > 0 && message[at - 1] != ' ') return nullptr;
  const std::string_view rest = message.substr(at);
  for (const MessageName& name : names) {
    if (rest.starts_with(name.name) && EndsAName(rest.substr(name.name.size()))) return &name;
  }
  return nullptr;
}

// `message`, printable, with each name in it written as `names` say.
std::string WithNamesWritten(std::string_view message, std::vector<MessageName> names) {
  std::erase_if(names, [](const MessageName& name) { return name.name.empty(); });
  std::stable_sort(names.begin(), names.end(), [](const MessageName& a, const MessageName& b) {
    return a.name.size() > b.name.size();
  });
  std::string text;
  for (std::size_t at = 0; at < message.size();) {
    if (const MessageName* name = NameAt(message, at, names)) {
      text += name->written;
      at += name->name.size();
    } else {
      AppendPrintable(text, message[at]);
      ++at;
    }
  }
  return text;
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
                          const std::vector<std::string>& names) {
  std::vector<MessageName> written;
  for (const std::string& name : names)
    written.push_back({name, name == shown ? "it" : ShellQuoted(name)});
  written.push_back({shown, "it"});
  return WithNamesWritten(message, std::move(written));
}

// Each name becomes its place among `names` between two bytes 1, which the
// printable text never holds: what is left is the same for two listings
// that failed alike.
std::string CauseText(std::string_view message, const std::string& shown,
                      const std::vector<std::string>& names) {
  std::vector<MessageName> written;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string place(1, '\x01');
    place.append(std::to_string(i)).push_back('\x01');
    written.push_back({names[i], names[i] == shown ? std::string("it") : place});
  }
  written.push_back({shown, "it"});
  return WithNamesWritten(message, std::move(written));
}

}  // namespace dabrin
