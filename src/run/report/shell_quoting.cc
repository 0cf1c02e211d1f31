#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

bool IsPrintable(char c) {
  return c >= 0x20 && c < 0x7f;
}

// A printable byte that means something to the shell wherever it stands.
bool IsShellSpecial(char c) {
  return std::string_view(" !\"$&'()*;<=>?[\\^`|").find(c) != std::string_view::npos;
}

bool NeedsQuoting(std::string_view name) {
  // "#" starts a comment, "~" a home directory, a lone brace a group.
  if (name.empty() || name[0] == '#' || name[0] == '~' || name == "{" || name == "}") return true;
  for (char c : name) {
    if (!IsPrintable(c) || IsShellSpecial(c)) return true;
  }
  return false;
}

// ls spares the apostrophe of "it's" its '\'' where double quotes need no
// escape at all; it counts "#" and "~" inside, braces, "?" and "\" as
// needing one.
bool FitsDoubleQuotes(std::string_view name) {
  if (name.find('\'') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\'' || c == ' ' || (i == 0 && (c == '#' || c == '~'))) continue;
    if (!IsPrintable(c) || IsShellSpecial(c)) return false;
    if (c == '#' || c == '~' || c == '{' || c == '}') return false;
  }
  return true;
}

// The escape of a byte that is not printable, after its backslash.
std::string Escaped(unsigned char c) {
  switch (c) {
    case '\0':
      return "0";
    case '\a':
      return "a";
    case '\b':
      return "b";
    case '\t':
      return "t";
    case '\n':
      return "n";
    case '\v':
      return "v";
    case '\f':
      return "f";
    case '\r':
      return "r";
    default:
      return {static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
              static_cast<char>('0' + (c & 7))};
  }
}

std::string SingleQuoted(std::string_view name) {
  std::string quoted = "'";
  bool in_escapes = false;  // after "'$'", until "''" goes back to plain quotes
  for (char c : name) {
    if (!IsPrintable(c)) {
      if (!in_escapes) quoted += "'$'";
      in_escapes = true;
      quoted += '\\';
      quoted += Escaped(static_cast<unsigned char>(c));
      continue;
    }
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      if (in_escapes) quoted += "''";
      quoted += c;
    }
    in_escapes = false;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

std::string ShellQuoted(std::string_view name) {
  if (!NeedsQuoting(name)) return std::string(name);
  if (FitsDoubleQuotes(name)) return '"' + std::string(name) + '"';
  return SingleQuoted(name);
}

}  // namespace dabrin
