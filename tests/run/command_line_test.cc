/*
 * Turns lists of arguments into an argv, parses them and compares the outcome with tables of
 * expected results. A parse ends as a dialogue, an unattended run, help, version or a usage error,
 * and the kind tells which other field of the result means something: dialogue_listing, unattended
 * or usage_error. The tables pin down exact wording as well as values, so a changed message has to
 * be changed here too. Parses share one process, so one test checks that a failed parse leaves
 * nothing behind for the next.
 */
#include "run/command/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace dabrin {
namespace {

// Parses the arguments after the program's name, as main() would be given them.
CommandLine Parse(const std::vector<std::string>& arguments) {
  // The strings are owned here and argv points into them, so storage has to be complete before the
  // first pointer is taken: a later insertion could move the strings and leave the pointers
  // dangling. Both vectors end with this function, so a result that still pointed into argv would
  // be read by the tests after its memory was gone.
  std::vector<std::string> storage = {"dabrin"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage)
    argv.push_back(argument.data());
  // C and C++ promise main() a null pointer at argv[argc], and a parser may rely on it. The count
  // passed on leaves it out: for {"-d", "14"} the argc is 3 and argv has 4 elements.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(storage.size()), argv.data());
}

// Brackets keep empty and blank arguments visible in a failure message: {"-d", ""} is shown as
// "[-d] [] ".
std::string Shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments)
    text += "[" + argument + "] ";
  return text;
}

// With no option that asks for an unattended run, at most one listing is accepted and it becomes
// the dialogue's starting listing, empty when none is given. After "--" even "-DIR1" and "--check"
// are names, and a lone "-" is a name without it.
TEST(CommandLine, StartsTheDialogueWithoutDays) {
  const struct {
    std::vector<std::string> arguments;
    const char* listing;
  } cases[] = {
      {{}, ""},           {{"--"}, ""},
      {{"DIR1"}, "DIR1"}, {{"--", "-DIR1"}, "-DIR1"},
      {{"-"}, "-"},       {{"--", "--check"}, "--check"},
  };
  for (const auto& [arguments, listing] : cases) {
    const CommandLine line = Parse(arguments);
    // The usage error is printed along with the arguments because a wrong kind here is most likely
    // a refusal, and its text tells the reason.
    EXPECT_EQ(CommandKind::Dialogue, line.kind) << Shown(arguments) << line.usage_error;
    EXPECT_EQ(listing, line.dialogue_listing) << Shown(arguments);
  }
}

// Arguments are taken from left to right, and the first of help, version or a faulty option
// decides. So "--help" before "--frob" gives the help, while "--frob" before "--help" is an error,
// as is an empty "--days=" before "--version". Rules about combinations come later: "--check
// --restore --help" still answers with the help, though the first two cannot go together.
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
      {{"--check", "--restore", "--help"}, CommandKind::Help},
      {{"--frob", "--help"}, CommandKind::UsageError},
      {{"--days=", "--version"}, CommandKind::UsageError},
  };
  for (const auto& [arguments, kind] : cases)
    EXPECT_EQ(kind, Parse(arguments).kind) << Shown(arguments);
}

// The expected run is built with designated initializers, so a field that a row doesn't name keeps
// its default, and the row also checks that the parser left that field alone. C++20 wants the
// designators in the order of UnattendedRun's declaration, which is why a row's fields may stand
// in another order than its arguments.
struct UnattendedCase {
  std::vector<std::string> arguments;
  UnattendedRun run;
};

// Options and listings may be mixed until "--", after which "--wait=3" and "-n" are listings. Long
// names may be shortened while they stay unique, and short ones grouped, the last taking a value:
// "-nqd 3". A repeated single value replaces the earlier one, so "-d3 -d 7" gives 7 and
// "--rewrap=dated" undoes "--rew all", whereas files, ignored names and drives add up.
TEST(CommandLine, ReadsAnUnattendedRun) {
  // Days are read leniently: blanks inside are dropped, so " 1 4 " is 14, and a half goes to the
  // even neighbour, so 14.5 gives 14 but 15.5 gives 16. Drive letters are stored in upper case,
  // and the same mapping given twice, as C:/a and c:/a, is kept once.
  const UnattendedCase cases[] = {
      {{"--days=14", "DIR1"}, {.days = 14, .listings = {"DIR1"}}},
      {{"--days", "14", "DIR1", "DIR2"}, {.days = 14, .listings = {"DIR1", "DIR2"}}},
      {{"-d", "14"}, {.days = 14}},
      {{"-d14"}, {.days = 14}},
      {{"DIR1", "-d", " 1 4 ", "DIR2"}, {.days = 14, .listings = {"DIR1", "DIR2"}}},
      {{"--days=+14.5"}, {.days = 14}},
      {{"--days=15.5"}, {.days = 16}},
      {{"--days=-0"}, {.days = 0}},
      {{"-d1", "--rewrap=all"}, {.days = 1, .rewrap_all = true}},
      {{"--rew", "all", "--rewrap=dated", "-nd1"}, {.days = 1, .dry_run = true}},
      {{"--check", "-d1", "--rewrap=all"}, {.days = 1, .rewrap_all = true, .check = true}},
      {{"--days=0", "DIR1"}, {.days = 0, .listings = {"DIR1"}}},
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
      {{"-d14", "--cnames=/srv/c/PCB/CNAMES.@@@", "--cnames", "CN2", "--drive=C:/srv/c"},
       {.days = 14, .cnames = {"/srv/c/PCB/CNAMES.@@@", "CN2"}, .drives = {{'C', "/srv/c"}}}},
      {{"-v", "-d14", "DIR1"}, {.days = 14, .listings = {"DIR1"}, .verbose = true}},
      {{"--verbose", "-vnd", "2"}, {.days = 2, .dry_run = true, .verbose = true}},
      {{"-d1", "--log-file=/var/log/a.log", "--log-file", "b.log"},
       {.days = 1, .log_file = "b.log"}},
      {{"--restore", "DIR1"}, {.listings = {"DIR1"}, .restore = true}},
      {{"--restore"}, {.restore = true}},
      {{"--restore", "--run=2027-01-04T04:10:00-4242", "-l", "DIR.LST"},
       {.dir_lists = {"DIR.LST"}, .restore = true, .restore_run = "2027-01-04T04:10:00-4242"}},
      {{"-d14", "--keep=3", "DIR1"}, {.days = 14, .listings = {"DIR1"}, .keep = 3}},
      {{"--restore", "--generation=2", "--keep", "9"},
       {.restore = true, .keep = 9, .generation = 2}},
      {{"--res", "-q", "--wait=5", "--log-file=r.log", "DIR1", "DIR2", "-l", "DIR.LST",
        "--cnames=CN", "--drive=c:/c"},
       {.listings = {"DIR1", "DIR2"},
        .dir_lists = {"DIR.LST"},
        .cnames = {"CN"},
        .drives = {{'C', "/c"}},
        .restore = true,
        .wait_seconds = 5,
        .quiet = true,
        .log_file = "r.log"}},
      {{"--check"}, {.check = true}},
      {{"--ch", "DIR1", "DIR2", "-q", "--log-file=c.log"},
       {.listings = {"DIR1", "DIR2"}, .check = true, .quiet = true, .log_file = "c.log"}},
      {{"--check", "--days=14", "--cnames=CN", "--ignore-member=README.TXT", "--ignore-m", "AD.TXT",
        "-l", "DIR.LST", "--wait=0", "--ignore-file=FILES.BBS", "--ignore-f", "*.ION"},
       {.days = 14,
        .dir_lists = {"DIR.LST"},
        .cnames = {"CN"},
        .check = true,
        .ignore_members = {"README.TXT", "AD.TXT"},
        .ignore_files = {"FILES.BBS", "*.ION"},
        .wait_seconds = 0}},
  };
  for (const auto& [arguments, run] : cases) {
    // Names the row in the failures below, which otherwise show just a field and two values.
    SCOPED_TRACE(Shown(arguments));
    const CommandLine line = Parse(arguments);
    // A row of the wrong kind ends the whole test, rows after it included, since the fields of
    // unattended would then say nothing useful.
    ASSERT_EQ(CommandKind::Unattended, line.kind) << line.usage_error;
    // The fields are compared one by one so that a failure names the field. A new field of
    // UnattendedRun goes unchecked until it gets a line here; arguments is left out because the
    // rows don't fill it in, and the next test covers it.
    EXPECT_EQ(run.days, line.unattended.days);
    EXPECT_EQ(run.listings, line.unattended.listings);
    EXPECT_EQ(run.dir_lists, line.unattended.dir_lists);
    EXPECT_EQ(run.drives, line.unattended.drives);
    EXPECT_EQ(run.dry_run, line.unattended.dry_run);
    EXPECT_EQ(run.rewrap_all, line.unattended.rewrap_all);
    EXPECT_EQ(run.wait_seconds, line.unattended.wait_seconds);
    EXPECT_EQ(run.quiet, line.unattended.quiet);
    EXPECT_EQ(run.cnames, line.unattended.cnames);
    EXPECT_EQ(run.restore, line.unattended.restore);
    EXPECT_EQ(run.check, line.unattended.check);
    EXPECT_EQ(run.ignore_members, line.unattended.ignore_members);
    EXPECT_EQ(run.ignore_files, line.unattended.ignore_files);
    EXPECT_EQ(run.verbose, line.unattended.verbose);
    EXPECT_EQ(run.log_file, line.unattended.log_file);
    EXPECT_EQ(run.restore_run, line.unattended.restore_run);
    EXPECT_EQ(run.keep, line.unattended.keep);
    EXPECT_EQ(run.generation, line.unattended.generation);
  }
}

// The log gets the words in their original order, with "--" and the options still among them and
// without the program's name, even though parsing picks the listings out. "--log-file=a b" stays
// one element in spite of its space.
TEST(CommandLine, KeepsTheArgumentsAsGivenForTheLog) {
  const std::vector<std::string> arguments = {"DIR1", "-d", "14", "--log-file=a b", "--", "-x"};
  const CommandLine line = Parse(arguments);
  ASSERT_EQ(CommandKind::Unattended, line.kind) << line.usage_error;
  EXPECT_EQ(arguments, line.unattended.arguments);
  // The outer parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
  // comma between the two names would otherwise split the macro's argument.
  EXPECT_EQ((std::vector<std::string>{"DIR1", "-x"}), line.unattended.listings);
}

// Faults in a single argument are told before faults in the combination: "--restore", "" and "-d1"
// together give "empty listing name", not the clash of --restore and --days. Messages use an
// option's full long name when a shortened one was typed, so "--dry=yes" is answered about
// '--dry-run', and an empty "-l" about --dir-list.
TEST(CommandLine, RefusesWhatItCannotRun) {
  // Escapes, because the three characters are hard to tell apart on screen. Leading dashes of
  // these kinds, mixed with hyphens or not, are replaced by "--" in the advice, but just when an
  // option's name follows: an em dash before "frob" makes an ordinary listing name, so that row
  // fails for having two listings.
  const std::string kEmDash = "\u2014", kEnDash = "\u2013", kMinus = "\u2212";
  // Begins with the quote that closes the refused value, so a row supplies the text up to and
  // including that value.
  const std::string drive_form =
      "': give a drive letter, a colon and a directory, as in C:/srv/dos/c";
  // The bounds are tried from both sides. Days must first fit 16 signed bits: 40000 and -32769
  // overflow, while -32768 fits and is refused for being negative. A value of 0 still counts as
  // given, so "-d 0" clashes with --restore. Blank days count as empty, but an empty --wait or
  // --rewrap is reported as an invalid value. The --drive rows add "-lX" where the mapping itself
  // is under test, since --drive without a list or a CNAMES file is an error of its own.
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
      {{"-d", "-14"}, "invalid number of days '-14': give 0 or more"},
      {{"--days=-32768"}, "invalid number of days '-32768': give 0 or more"},
      {{"-d1", "--rewrap=some"}, "invalid --rewrap 'some': give dated or all"},
      {{"-d1", "--rewrap="}, "invalid --rewrap '': give dated or all"},
      {{"--rewrap=all", "DIR1"}, "--rewrap needs --days"},
      {{"--restore", "--rewrap=all"}, "--rewrap needs --days"},
      {{"--re"}, "option '--re' is ambiguous; possibilities: '--rewrap' '--restore'"},
      {{kEmDash + "days=14", "DIR1"},
       "'" + kEmDash + "days=14' begins with an em dash, not a hyphen: type it as --days=14"},
      {{"-d1", kEnDash + "-dry-run"},
       "'" + kEnDash + "-dry-run' begins with an en dash, not a hyphen: type it as --dry-run"},
      {{kMinus + kMinus + "check"},
       "'" + kMinus + kMinus + "check' begins with a minus sign, not a hyphen: type it as --check"},
      {{"DIR1", kEmDash + "frob"}, "several listings need --days, --check or --restore"},
      {{"-d1", "--wait=-1"}, "invalid wait '-1': give a whole number of seconds, 0 or more"},
      {{"-d1", "--wait=1.5"}, "invalid wait '1.5': give a whole number of seconds, 0 or more"},
      {{"-d1", "--wait="}, "invalid wait '': give a whole number of seconds, 0 or more"},
      {{"-d1", "--wait=99999999999"}, "invalid wait '99999999999': too long"},
      {{"-d1", "--drive=C", "-lX"}, "invalid drive mapping 'C" + drive_form},
      {{"-d1", "--drive=C:/a", "--drive=c:/b", "-lX"}, "drive C: mapped twice, to '/a' and '/b'"},
      {{"--days="}, "--days is empty: give a number of days"},
      {{"--days", ""}, "--days is empty: give a number of days"},
      {{"-d", "", "DIR1"}, "--days is empty: give a number of days"},
      {{"-d", " \t "}, "--days is empty: give a number of days"},
      {{"-d1", "-l", ""}, "--dir-list is empty: give a file name"},
      {{"-d1", "--cnames="}, "--cnames is empty: give a file name"},
      {{"-d1", "--log-file="}, "--log-file is empty: give a file name"},
      {{"--check", "--ignore-member="}, "--ignore-member is empty: give a member name"},
      {{"--check", "--ignore-file="}, "--ignore-file is empty: give a file name pattern"},
      {{"--check", "--ig=X"},
       "option '--ig' is ambiguous; possibilities: '--ignore-member' '--ignore-file'"},
      {{"--c"}, "option '--c' is ambiguous; possibilities: '--cnames' '--check'"},
      {{"--ver"}, "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--restore=1"}, "option '--restore' doesn't allow an argument"},
      {{"-d1", "--log-file"}, "option '--log-file' requires an argument"},
      {{"-d1", ""}, "empty listing name"},
      {{""}, "empty listing name"},
      {{"--restore", "", "-d1"}, "empty listing name"},
      {{"--restore", "-d14", "DIR1"}, "cannot combine --restore and --days"},
      {{"-d", "0", "--restore"}, "cannot combine --restore and --days"},
      {{"--restore", "-n"}, "cannot combine --restore and --dry-run"},
      {{"--check", "--restore"}, "cannot combine --check and --restore"},
      {{"--check", "-n", "-d1"}, "cannot combine --check and --dry-run"},
      {{"--check", "-v", "-d1"}, "cannot combine --check and --verbose"},
      {{"-v", "DIR1"}, "--verbose needs --days"},
      {{"--restore", "-v"}, "--verbose needs --days"},
      {{"--ignore-member=README.TXT"}, "--ignore-member needs --check"},
      {{"-d1", "--ignore-member=README.TXT"}, "--ignore-member needs --check"},
      {{"-d1", "--ignore-file=FILES.BBS"}, "--ignore-file needs --check"},
      {{"DIR1", "DIR2"}, "several listings need --days, --check or --restore"},
      {{"-l", "X"}, "--dir-list needs --days, --check or --restore"},
      {{"--cnames=CN"}, "--cnames needs --days, --check or --restore"},
      {{"-n", "DIR1"}, "--dry-run needs --days"},
      {{"--wait=5"}, "--wait needs --days or --restore"},
      {{"-d1", "--run=2027-01-04T04:10:00-4242"}, "--run needs --restore"},
      {{"-d1", "--generation=2"}, "--generation needs --restore"},
      {{"--keep=2", "DIR1"}, "--keep needs --days or --restore"},
      {{"-d1", "--keep=0"}, "invalid --keep '0': give 1 to 9"},
      {{"-d1", "--keep=10"}, "invalid --keep '10': give 1 to 9"},
      {{"--restore", "--generation=x"}, "invalid --generation 'x': give 1 to 9"},
      {{"--restore", "--run=2027-01-04 04:10"},
       "--run takes a run's identity as the log shows it, like 2027-01-04T04:10:00-12345"},
      {{"--restore", "--run=2027-01-04T04:10:00-"},
       "--run takes a run's identity as the log shows it, like 2027-01-04T04:10:00-12345"},
      {{"--check", "--wait=5"}, "--wait needs --days or --restore"},
      {{"-q"}, "--quiet needs --days, --check or --restore"},
      {{"--log-file=d.log", "DIR1"}, "--log-file needs --days, --check or --restore"},
      {{"-d1", "--drive=C:/a"}, "--drive needs --dir-list or --cnames"},
      {{"--drive=C:/a", "DIR1"}, "--drive needs --dir-list or --cnames"},
      {{"--check", "--drive=C:/a"}, "--drive needs --dir-list or --cnames"},
  };
  for (const auto& [arguments, message] : cases) {
    const CommandLine line = Parse(arguments);
    // Neither check stops the loop, so one run shows every row whose wording has changed.
    EXPECT_EQ(CommandKind::UsageError, line.kind) << Shown(arguments);
    EXPECT_EQ(message, line.usage_error) << Shown(arguments);
  }
}

// The parse stops at the "x" with "qn" of the same group unread. A parser that keeps its place
// between calls, as getopt does in static variables, could resume there and set quiet and dry_run
// in the next command line, which has neither.
TEST(CommandLine, StartsAfreshAfterAnErrorInsideGroupedOptions) {
  EXPECT_EQ(CommandKind::UsageError, Parse({"-xqn"}).kind);
  const CommandLine line = Parse({"-d", "3", "DIR1"});
  ASSERT_EQ(CommandKind::Unattended, line.kind) << line.usage_error;
  EXPECT_FALSE(line.unattended.quiet);
  EXPECT_FALSE(line.unattended.dry_run);
  EXPECT_EQ(std::vector<std::string>{"DIR1"}, line.unattended.listings);
}

// The option list below is kept by hand: a new option is looked for in the help once its spelling
// is added here. Short and long names are searched for as one text, so they must stand together on
// a line.
TEST(CommandLine, HelpNamesEveryOptionWithinEightyColumns) {
  const std::string help(HelpText());
  EXPECT_TRUE(help.starts_with("Usage: dabrin [OPTION]... [LISTING]...\n"));
  EXPECT_TRUE(help.ends_with("\n"));
  for (const char* option :
       {"-d, --days=N", "-l, --dir-list=FILE", "--cnames=FILE", "--drive=X:DIR", "-n, --dry-run",
        "-v, --verbose", "--restore", "--run=ID", "--keep=N", "--generation=K", "--check",
        "--ignore-member=NAME", "--ignore-file=PATTERN", "--wait=SECONDS", "-q, --quiet",
        "--log-file=FILE", "-h, --help", "-V, --version"})
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  std::istringstream lines(help);
  // getline drops the newline, so 79 is the length of the visible text and leaves the last of 80
  // columns free. The length is in bytes, so a character outside ASCII would count more than once.
  for (std::string help_line; std::getline(lines, help_line);)
    EXPECT_LE(help_line.size(), 79u) << help_line;
}

TEST(CommandLine, VersionAndUsageErrorTexts) {
  EXPECT_EQ(
      "dabrin 1.0.0\n"
      "Copyright (C) 2026 The Dabrin developers.\n"
      "License MIT: <https://opensource.org/licenses/MIT>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      VersionText());
  // The parser's message is bare; the program's name, the pointer to --help and both newlines are
  // added here, which is why the table of refusals has none of them.
  EXPECT_EQ("dabrin: unrecognized option '--frob'\nTry 'dabrin --help' for more information.\n",
            UsageErrorText("unrecognized option '--frob'"));
}

}  // namespace
}  // namespace dabrin
