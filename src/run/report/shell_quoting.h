#pragma once

#include <string>
#include <string_view>

namespace dabrin {

// `name` as `ls --quoting-style=shell-escape` writes it in the C locale: one
// shell word of printable ASCII that the shell reads back as exactly the
// name's bytes, so that a name in a log line never breaks or forges a line.
// A name of letters, digits and "%+,-./:@]_" (also "#" and "~" after the
// first byte, "{" and "}" beside others) stands as it is. Any other name is
// put in '...', with each run of bytes that are not printable in $'...'
// (\n, \t and the like, else three octal digits) and a single quote as '\'';
// a name whose only such byte is a single quote, beside blanks, goes in "...".
std::string ShellQuoted(std::string_view name);

}  // namespace dabrin
