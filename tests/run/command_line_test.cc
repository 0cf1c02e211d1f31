#include "run/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace dabrin {
namespace {

// Parses the arguments after the program's name, as main() would be given them.
CommandLine Parse(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = {"dabrin"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(storage.size()), argv.data());
}

std::string Shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments)
    text += "[" + argument + "] ";
  return text;
}

TEST(CommandLine, StartsTheDialogueWithoutDays) {
  const struct {
    std::vector<std::string> arguments;
    const char* listing;
  } cases[] = {
      {{}, ""}, {{"--"}, ""}, {{"DIR1"}, "DIR1"}, {{"--", "-DIR1"}, "-DIR1"}, {{"-"}, "-"},
  };
  for (const auto& [arguments, listing] : cases) {
    const CommandLine line = Parse(arguments);
    EXPECT_EQ(CommandKind::Dialogue, line.kind) << Shown(arguments) << line.usage_error;
    EXPECT_EQ(listing, line.dialogue_listing) << Shown(arguments);
  }
}

TEST(CommandLine, AnswersHelpAndVersionFirst) {
  const struct {
    std::vector<std::string> arguments;
    CommandKind kind;
  } cases[] = {
      {{"--help"}, CommandKind::Help},
      {{"-h"}, CommandKind::Help},
      {{"--he"}, CommandKind::Help},
      {{"DIR1", "DIR2", "--help", "--frob"}, CommandKind::Help},
      {{"--version"}, CommandKind::Version},
      {{"-V", "--help"}, CommandKind::Version},
      {{"--frob", "--help"}, CommandKind::UsageError},
  };
  for (const auto& [arguments, kind] : cases)
    EXPECT_EQ(kind, Parse(arguments).kind) << Shown(arguments);
}

struct UnattendedCase {
  std::vector<std::string> arguments;
  UnattendedRun run;
};

TEST(CommandLine, ReadsAnUnattendedRun) {
  const UnattendedCase cases[] = {
      {{"--days=14", "DIR1"}, {.days = 14, .listings = {"DIR1"}}},
      {{"--days", "14", "DIR1", "DIR2"}, {.days = 14, .listings = {"DIR1", "DIR2"}}},
      {{"-d", "14"}, {.days = 14}},
      {{"-d14"}, {.days = 14}},
      {{"DIR1", "-d", " 1 4 ", "DIR2"}, {.days = 14, .listings = {"DIR1", "DIR2"}}},
      {{"--days=+14.5"}, {.days = 14}},
      {{"--days=15.5"}, {.days = 16}},
      {{"-d", "-5"}, {.days = -5}},
      {{"--days=-32768"}, {.days = -32768}},
      {{"--days="}, {.days = 0}},
      {{"-d3", "-d", "7"}, {.days = 7}},
      {{"-d", "1", "--", "--wait=3", "-n"}, {.days = 1, .listings = {"--wait=3", "-n"}}},
      {{"-n", "-q", "-d1", "--wait=2", "-l", "A.LST", "--dir-list=B.LST", "--drive=C:/srv/c",
        "--drive", "d:srv/d", "DIR1"},
       {.days = 1,
        .listings = {"DIR1"},
        .dir_lists = {"A.LST", "B.LST"},
        .drives = {{'C', "/srv/c"}, {'D', "srv/d"}},
        .dry_run = true,
        .wait_seconds = 2,
        .quiet = true}},
      {{"-nqd", "3"}, {.days = 3, .dry_run = true, .quiet = true}},
      {{"--da=3", "--dry", "--qu", "--wa", "0"},
       {.days = 3, .dry_run = true, .wait_seconds = 0, .quiet = true}},
      {{"-d1", "--drive=C:/a", "--drive=c:/a", "-lX"},
       {.days = 1, .dir_lists = {"X"}, .drives = {{'C', "/a"}}}},
  };
  for (const auto& [arguments, run] : cases) {
    SCOPED_TRACE(Shown(arguments));
    const CommandLine line = Parse(arguments);
    ASSERT_EQ(CommandKind::Unattended, line.kind) << line.usage_error;
    EXPECT_EQ(run.days, line.unattended.days);
    EXPECT_EQ(run.listings, line.unattended.listings);
    EXPECT_EQ(run.dir_lists, line.unattended.dir_lists);
    EXPECT_EQ(run.drives, line.unattended.drives);
    EXPECT_EQ(run.dry_run, line.unattended.dry_run);
    EXPECT_EQ(run.wait_seconds, line.unattended.wait_seconds);
    EXPECT_EQ(run.quiet, line.unattended.quiet);
  }
}

TEST(CommandLine, RefusesWhatItCannotRun) {
  const std::string drive_form =
      "': give a drive letter, a colon and a directory, as in C:/srv/dos/c";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--frob"}, "unrecognized option '--frob'"},
      {{"-d1", "--frob=1"}, "unrecognized option '--frob'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-qx"}, "invalid option -- 'x'"},
      {{"--dr"}, "option '--dr' is ambiguous; possibilities: '--drive' '--dry-run'"},
      {{"--days"}, "option '--days' requires an argument"},
      {{"--da"}, "option '--days' requires an argument"},
      {{"-d1", "--drive"}, "option '--drive' requires an argument"},
      {{"-d"}, "option requires an argument -- 'd'"},
      {{"--quiet=1"}, "option '--quiet' doesn't allow an argument"},
      {{"--dry=yes"}, "option '--dry-run' doesn't allow an argument"},
      {{"-d", "14 days"}, "invalid number of days '14 days': Redo from start"},
      {{"--days=abc"}, "invalid number of days 'abc': Redo from start"},
      {{"--days=14,7"}, "invalid number of days '14,7': Redo from start"},
      {{"-d", "40000"}, "invalid number of days '40000': Overflow"},
      {{"-d", "-32769"}, "invalid number of days '-32769': Overflow"},
      {{"-d1", "--wait=-1"}, "invalid wait '-1': give a whole number of seconds, 0 or more"},
      {{"-d1", "--wait=1.5"}, "invalid wait '1.5': give a whole number of seconds, 0 or more"},
      {{"-d1", "--wait="}, "invalid wait '': give a whole number of seconds, 0 or more"},
      {{"-d1", "--wait=99999999999"}, "invalid wait '99999999999': too long"},
      {{"-d1", "--drive=C", "-lX"}, "invalid drive mapping 'C" + drive_form},
      {{"-d1", "--drive=C:/a", "--drive=c:/b", "-lX"}, "drive C: mapped twice, to '/a' and '/b'"},
      {{"-d1", ""}, "empty listing name"},
      {{""}, "empty listing name"},
      {{"DIR1", "DIR2"}, "several listings need --days"},
      {{"-l", "X"}, "--dir-list needs --days"},
      {{"-n", "DIR1"}, "--dry-run needs --days"},
      {{"--wait=5"}, "--wait needs --days"},
      {{"-q"}, "--quiet needs --days"},
      {{"-d1", "--drive=C:/a"}, "--drive needs --dir-list"},
      {{"--drive=C:/a", "DIR1"}, "--drive needs --dir-list"},
  };
  for (const auto& [arguments, message] : cases) {
    const CommandLine line = Parse(arguments);
    EXPECT_EQ(CommandKind::UsageError, line.kind) << Shown(arguments);
    EXPECT_EQ(message, line.usage_error) << Shown(arguments);
  }
}

TEST(CommandLine, StartsAfreshAfterAnErrorInsideGroupedOptions) {
  EXPECT_EQ(CommandKind::UsageError, Parse({"-xqn"}).kind);
  const CommandLine line = Parse({"-d", "3", "DIR1"});
  ASSERT_EQ(CommandKind::Unattended, line.kind) << line.usage_error;
  EXPECT_FALSE(line.unattended.quiet);
  EXPECT_FALSE(line.unattended.dry_run);
  EXPECT_EQ(std::vector<std::string>{"DIR1"}, line.unattended.listings);
}

TEST(CommandLine, HelpNamesEveryOptionWithinEightyColumns) {
  const std::string help(HelpText());
  EXPECT_TRUE(help.starts_with("Usage: dabrin [OPTION]... [LISTING]...\n"));
  EXPECT_TRUE(help.ends_with("\n"));
  for (const char* option :
       {"-d, --days=N", "-l, --dir-list=FILE", "--drive=X:DIR", "-n, --dry-run", "--wait=SECONDS",
        "-q, --quiet", "-h, --help", "-V, --version"})
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  std::istringstream lines(help);
  for (std::string help_line; std::getline(lines, help_line);)
    EXPECT_LE(help_line.size(), 79u) << help_line;
}

TEST(CommandLine, VersionAndUsageErrorTexts) {
  EXPECT_EQ("dabrin 1.0.0\n", VersionText());
  EXPECT_EQ("dabrin: unrecognized option '--frob'\nTry 'dabrin --help' for more information.\n",
            UsageErrorText("unrecognized option '--frob'"));
}

}  // namespace
}  // namespace dabrin
