#include "run/report/shell_quoting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace dabrin {
namespace {

class ShellQuoting : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    EnterDirectory();
  }
};

std::string CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, count);
  EXPECT_EQ(0, pclose(pipe)) << command;
  return output;
}

std::string DirectoryFor(std::size_t index) {
  const std::string number = std::to_string(index);
  std::string directory = "d";
  directory.append(5 - number.size(), '0').append(number);
  return directory;
}

std::string Around(std::string_view before, char c, std::string_view after) {
  std::string name(before);
  name += c;
  name.append(after);
  return name;
}

// What `ls --quoting-style=shell-escape` writes for each name in the C
// locale, each name a file alone in a directory of its own.
std::vector<std::string> LsQuoted(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::filesystem::create_directory(DirectoryFor(i));
    WriteFileBytes(DirectoryFor(i) + "/" + names[i], "");
  }
  // One block per directory: "d00000:", the name's line, a blank line.
  const std::string listed =
      CommandOutput("LC_ALL=C ls -1 -A --quoting-style=shell-escape -- d[0-9]*") + "\n";
  std::vector<std::string> quoted;
  for (std::size_t start = 0; start < listed.size();) {
    const std::size_t name = listed.find('\n', start) + 1;
    const std::size_t end = listed.find('\n', name);
    quoted.push_back(listed.substr(name, end - name));
    start = end + 2;
  }
  return quoted;
}

// The names that bash reads back from the words given.
std::vector<std::string> ReadBackByBash(const std::vector<std::string>& words) {
  std::string script = "printf '%s\\0'";
  for (const std::string& word : words)
    script += " " + word;
  WriteFileBytes("read_back.sh", script + "\n");
  const std::string output = CommandOutput("bash read_back.sh");
  std::vector<std::string> names;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\0', start);
    names.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::vector<std::string> NamesToCompareWithLs() {
  std::vector<std::string> names = {
      "DIR1",     "ARJ241A.ZIP", "a\x01z",     "\x01",        "a\x7f",
      "\xff\xfe", "DIR4\n",      "DIR1\r",     "DIR1 ",       " DIR1",
      "DIR 1",    "it's",        "say \"hi\"", "caf\xc3\xa9", "\x80\x9a\xe1 MENU",
      "a*",       "#1",          "a#1",        "~a",          "a~",
      "{",        "}",           "{}",         "a=b",         "C:\\PCB\\DIR1",
      "$HOME",    "a\tb",        "\x1b[2J",    "--days=14",   "-rf",
      "@",        "it's a\tb",   "it's a$",    "it's?",       "it's~",
      "~it's",
  };
  // Every byte a name may hold, first, inside and last; the printable ones
  // also beside an apostrophe, where ls may choose double quotes.
  for (int byte = 1; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (c == '/') continue;
    names.insert(names.end(), {Around("", c, "ab"), Around("a", c, "b"), Around("ab", c, "")});
    if (byte >= 0x20 && byte < 0x7f)
      names.insert(names.end(), {Around("", c, "'s"), Around("it's", c, "")});
  }
  return names;
}

TEST_F(ShellQuoting, WritesEachNameAsLsDoesInTheCLocale) {
  const std::vector<std::string> names = NamesToCompareWithLs();
  const std::vector<std::string> by_ls = LsQuoted(names);
  ASSERT_EQ(names.size(), by_ls.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(by_ls[i], ShellQuoted(names[i])) << "name " << i << ": " << by_ls[i];
}

// ls 9.1 keeps, in its second pass over a name with an apostrophe, whether
// its first pass ended inside $'...': it writes an extra '' at the start of
// "it's\x01", and "\x01'\x01" as '\001'\'''$'\001', which the shell reads
// as a backslash and digits. These are written as a fresh pass writes them.
TEST_F(ShellQuoting, WritesApostrophesBesideBytesThatAreNotPrintable) {
  const struct {
    std::string name;
    std::string quoted;
  } cases[] = {
      {"it's\x01", R"('it'\''s'$'\001')"}, {"\x01'\x01", R"(''$'\001'\'''$'\001')"},
      {"\x01'", R"(''$'\001'\''')"},       {"a\x01'b", R"('a'$'\001'\''b')"},
      {"a'\nb", R"('a'\'''$'\n''b')"},
  };
  for (const auto& [name, quoted] : cases)
    EXPECT_EQ(quoted, ShellQuoted(name));
}

TEST(ShellQuotingOfPaths, QuotesAPathAsAWhole) {
  EXPECT_EQ("/srv/pcb/PCB/DIR/DIR1", ShellQuoted("/srv/pcb/PCB/DIR/DIR1"));
  EXPECT_EQ("'/srv/pcb/DIR 1/DIR1'", ShellQuoted("/srv/pcb/DIR 1/DIR1"));
  EXPECT_EQ("'/srv/pcb/DIR4'$'\\n'", ShellQuoted("/srv/pcb/DIR4\n"));
  EXPECT_EQ("''", ShellQuoted(""));
  EXPECT_EQ("'a'$'\\0''b'", ShellQuoted(std::string("a\0b", 3)));
}

TEST_F(ShellQuoting, EveryNameIsOneLineThatBashReadsBackAsTheName) {
  std::vector<std::string> names = NamesToCompareWithLs();
  names.insert(names.end(), {"it's\x01", "\x01'\x01", "a'\r\nb", "\xff'\xfe\"\\", ""});
  std::vector<std::string> words;
  for (const std::string& name : names) {
    words.push_back(ShellQuoted(name));
    for (const char c : words.back())
      ASSERT_TRUE(c >= 0x20 && c < 0x7f) << words.back();
  }
  EXPECT_EQ(names, ReadBackByBash(words));
}

}  // namespace
}  // namespace dabrin
