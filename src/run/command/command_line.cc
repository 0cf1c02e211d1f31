/*
 * Turns argv into a CommandLine that says whether to print the help or version, report a usage
 * error, open the dialogue or run unattended. ParseCommandLine loops over getopt_long and hands
 * each option to ReadOption, which fills the UnattendedRun. The readers use getopt's globals
 * optarg, optopt and optind, so an option must be taken in before the next getopt_long call
 * overwrites them. An empty string from a reader or a check means success; the first message ends
 * the scan. Settle then judges the options and listings together, since a conflict or a missing
 * companion shows only once everything is read.
 */
#include "run/command/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>

#include "run/command/number_reading.h"
#include "run/command/run_identity.h"

namespace dabrin {

namespace {

// Values of the long options that have no short form.
enum : int {
  // Counting starts at 256, above the value of any one-byte option letter, so one switch on
  // getopt_long's result can take both long-only options and letters.
  kDriveOption = 256,
  kWaitOption,
  kRestoreOption,
  kCheckOption,
  kCnamesOption,
  kIgnoreMemberOption,
  kIgnoreFileOption,
  kLogFileOption,
  kRewrapOption,
  kRunOption,
  kKeepOption,
  kGenerationOption,
};

// The leading colon makes getopt_long return ':' for a missing argument and '?' for other errors;
// OptionError relies on that difference. The view covers a whole literal, so its data() ends in
// the null that getopt_long needs.
constexpr std::string_view kShortOptions = ":d:l:nqvhV";
// With a null flag, getopt_long returns the last column, so a long option and its letter arrive as
// the same value. The all-null entry ends the table for getopt_long; loops here must test the name
// before using it. The order of the entries is also the order in which an ambiguous option's
// possibilities are listed.
constexpr std::array<option, 20> kLongOptions = {{
    {"days", required_argument, nullptr, 'd'},
    {"dir-list", required_argument, nullptr, 'l'},
    {"cnames", required_argument, nullptr, kCnamesOption},
    {"drive", required_argument, nullptr, kDriveOption},
    {"dry-run", no_argument, nullptr, 'n'},
    {"rewrap", required_argument, nullptr, kRewrapOption},
    {"restore", no_argument, nullptr, kRestoreOption},
    {"run", required_argument, nullptr, kRunOption},
    {"keep", required_argument, nullptr, kKeepOption},
    {"generation", required_argument, nullptr, kGenerationOption},
    {"check", no_argument, nullptr, kCheckOption},
    {"ignore-member", required_argument, nullptr, kIgnoreMemberOption},
    {"ignore-file", required_argument, nullptr, kIgnoreFileOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"wait", required_argument, nullptr, kWaitOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"log-file", required_argument, nullptr, kLogFileOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

// Small enough for a 32-bit int, so the cast at the end of ReadWait loses nothing.
constexpr int kMostWaitSeconds = 1'000'000'000;

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

// Finds the table entry by the value getopt_long returns or leaves in optopt. Null means that no
// long option has this value, as for an unknown letter; the null name check keeps 0 from matching
// the end entry.
const option* LongOptionFor(int value) {
  for (const option& long_option : kLongOptions) {
    if (long_option.name != nullptr && long_option.val == value) return &long_option;
  }
  return nullptr;
}

std::string LongName(const option& long_option) {
  return std::string("--") + long_option.name;
}

std::string ShortName(int value) {
  return Quoted(std::string(1, static_cast<char>(value)));
}

// An unknown or ambiguous long option, as `element` gives it.
std::string LongOptionError(std::string_view element) {
  // The value after '=' is cut off before matching: "--dr=x" is looked up as "--dr", which begins
  // both --drive and --dry-run. Without '=', find gives npos and substr keeps the whole element.
  const std::string_view given = element.substr(0, element.find('='));
  std::string possibilities;
  for (const option& long_option : kLongOptions) {
    if (long_option.name != nullptr && LongName(long_option).starts_with(given))
      possibilities.append(" ").append(Quoted(LongName(long_option)));
  }
  // getopt_long reports unknown and ambiguous long options alike, with optopt 0. They are told
  // apart here by whether any option name begins with what was typed.
  if (possibilities.empty()) return std::string("unrecognized option ") + Quoted(given);
  return std::string("option ") + Quoted(given) + " is ambiguous; possibilities:" + possibilities;
}

// getopt_long's complaint, in its own words. `wrong_option` is its optopt:
// 0 for an unknown or ambiguous long option, then `element` is the argument
// it took last.
std::string OptionError(int result, int wrong_option, const char* element) {
  const option* known = LongOptionFor(wrong_option);
  if (result == ':') {
    // One value stands for both -d and --days, so only the element as typed shows which form to
    // name. A shortened "--day" is reported under its full name, '--days'.
    if (known != nullptr && std::string_view(element).starts_with("--"))
      return std::string("option ") + Quoted(LongName(*known)) + " requires an argument";
    return std::string("option requires an argument -- ") + ShortName(wrong_option);
  }
  if (wrong_option == 0) return LongOptionError(element);
  // A known option is refused only in its long form given a value.
  if (known != nullptr)
    return std::string("option ") + Quoted(LongName(*known)) + " doesn't allow an argument";
  return std::string("invalid option -- ") + ShortName(wrong_option);
}

// True for an empty text as well, since find_first_not_of then finds nothing.
bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// An empty value is a mistake, such as an unset variable in a cron line,
// and never the dialogue's empty answer.
std::string EmptyValueError(std::string_view option, std::string_view wanted) {
  return std::string(option) + " is empty: give " + std::string(wanted);
}

// Appends a copy of the value, so an option given several times collects its values in order.
// Empty values are refused and never stored, which lets MissingOptionError take a non-empty list
// as proof that the option was given.
std::string AddValue(std::string_view option, std::string_view wanted, const char* value,
                     std::vector<std::string>& values) {
  if (*value == '\0') return EmptyValueError(option, wanted);
  values.emplace_back(value);
  return {};
}

std::string ReadDays(std::string_view text, std::int16_t& days) {
  // This must come before ReadNumber, which accepts blank text as 0: an unset variable in
  // "--days=$N" would otherwise start a run with 0 days.
  if (IsBlank(text)) return EmptyValueError("--days", "a number of days");
  // The sign is judged after rounding, so "-0.4" reads as 0 and is accepted, while "-14" is
  // refused. On every refusal `days` keeps its earlier value.
  const NumberReading reading = ReadNumber(text);
  switch (reading.verdict) {
    case NumberVerdict::Accepted:
      // The dialogue's answer may be negative; a cron line's count is a
      // mistake then, which would re-date the newest uploads.
      if (reading.value < 0)
        return std::string("invalid number of days ") + Quoted(text) + ": give 0 or more";
      days = reading.value;
      return {};
    case NumberVerdict::RedoFromStart:
      return std::string("invalid number of days ") + Quoted(text) + ": Redo from start";
    case NumberVerdict::Overflow:
      return std::string("invalid number of days ") + Quoted(text) + ": Overflow";
  }
  return {};
}

std::string ReadRewrap(std::string_view text, bool& rewrap_all) {
  if (text != "dated" && text != "all")
    return std::string("invalid --rewrap ") + Quoted(text) + ": give dated or all";
  // Assigned for both words, so when the option is repeated the last one counts.
  rewrap_all = text == "all";
  return {};
}

std::string ReadWait(std::string_view text, int& seconds) {
  const std::string refused =
      std::string("invalid wait ") + Quoted(text) + ": give a whole number of seconds, 0 or more";
  if (text.empty()) return refused;
  long long value = 0;
  for (char c : text) {
    // Digits alone are allowed: a sign, a blank or the point in "1.5" is refused, unlike in
    // --days, which goes through ReadNumber.
    if (c < '0' || c > '9') return refused;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long row of digits stops here before `value` can overflow: it
    // is at most 1,000,000,000 when the next digit multiplies it by ten. 1000000000 itself still
    // passes and 1000000001 does not.
    if (value > kMostWaitSeconds) return std::string("invalid wait ") + Quoted(text) + ": too long";
  }
  seconds = static_cast<int>(value);
  return {};
}

// A number of backups, or which of them: 1 to 9, as the 8.3 names of the
// older ones (LISTING.BA2 ... LISTING.BA9) go.
std::string ReadBackupCount(std::string_view option, std::string_view text, int& count) {
  // Exactly one character from '1' to '9' passes, so "0", "10" and "03" are all refused. The test
  // and the conversion below work on a single digit; kMostBackups cannot go above 9 without
  // changing both.
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kMostBackups)
    return std::string("invalid ") + std::string(option) + " " + Quoted(text) + ": give 1 to " +
           std::to_string(kMostBackups);
  count = text[0] - '0';
  return {};
}

std::string AddDrive(std::string_view text, DriveMap& drives) {
  DriveMappingReading reading = ReadDriveMapping(text);
  if (!reading.error.empty()) return reading.error;
  // emplace leaves an existing entry alone and returns it, so the first mapping of a letter
  // stands. Repeating the same directory is accepted; C: given as /a and then as /b is an error
  // that names both.
  const auto [place, added] = drives.emplace(reading.letter, reading.directory);
  if (!added && place->second != reading.directory) {
    return std::string("drive ") + reading.letter + ": mapped twice, to " + Quoted(place->second) +
           std::string(" and ") + Quoted(reading.directory);
  }
  return {};
}

// The options that only an unattended run takes, as given.
struct SeenOptions {
  // These flags are needed because a given value may equal the default: --days=0, --wait=900,
  // --keep=1 and --rewrap=dated leave the UnattendedRun just as if the option were absent.
  bool days = false;
  bool wait = false;
  bool quiet = false;
  bool rewrap = false;
  bool keep = false;
};

// The options of --restore and --check; false for any other.
bool ReadRestoreOrCheckOption(int result, UnattendedRun& run, SeenOptions& seen,
                              std::string& error) {
  // True means that the option was one of these, even when its value was refused; the refusal is
  // in `error`. The caller must therefore look at both.
  switch (result) {
    case kRestoreOption:
      run.restore = true;
      return true;
    case kRunOption:
      if (!IsRunIdentity(optarg))
        error = "--run takes a run's identity as the log shows it, like 2027-01-04T04:10:00-12345";
      else
        run.restore_run = optarg;
      return true;
    case kKeepOption:
      seen.keep = true;
      error = ReadBackupCount("--keep", optarg, run.keep);
      return true;
    case kGenerationOption:
      error = ReadBackupCount("--generation", optarg, run.generation);
      return true;
    case kCheckOption:
      run.check = true;
      return true;
    case kIgnoreMemberOption:
      error = AddValue("--ignore-member", "a member name", optarg, run.ignore_members);
      return true;
    case kIgnoreFileOption:
      error = AddValue("--ignore-file", "a file name pattern", optarg, run.ignore_files);
      return true;
    default:
      return false;
  }
}

// Takes in one option that getopt_long found; returns a usage error or "".
std::string ReadOption(int result, char** argv, UnattendedRun& run, SeenOptions& seen) {
  // Returns here for an option that was recognised, with `error` empty if its value was good.
  // Anything else goes on to the switch below.
  if (std::string error; ReadRestoreOrCheckOption(result, run, seen, error)) return error;
  switch (result) {
    case 'd':
      // The flag is set before the value is read; a bad value does no harm, because its error ends
      // the parsing before the flags are looked at.
      seen.days = true;
      return ReadDays(optarg, run.days);
    case 'l':
      return AddValue("--dir-list", "a file name", optarg, run.dir_lists);
    case kCnamesOption:
      return AddValue("--cnames", "a file name", optarg, run.cnames);
    case kDriveOption:
      return AddDrive(optarg, run.drives);
    case 'n':
      run.dry_run = true;
      return {};
    case kRewrapOption:
      seen.rewrap = true;
      return ReadRewrap(optarg, run.rewrap_all);
    case 'v':
      run.verbose = true;
      return {};
    case kWaitOption:
      seen.wait = true;
      return ReadWait(optarg, run.wait_seconds);
    case 'q':
      seen.quiet = true;
      run.quiet = true;
      return {};
    case kLogFileOption:
      if (*optarg == '\0') return EmptyValueError("--log-file", "a file name");
      run.log_file = optarg;
      return {};
    default:
      // Reached for ':' and '?', getopt_long's two error results. optind already points past the
      // element it took last, so optind - 1 is the long option complained about.
      return OptionError(result, optopt, argv[optind - 1]);
  }
}

// The options that cannot go together, in the order they are looked for.
std::string CombinationError(const UnattendedRun& run, const SeenOptions& seen) {
  const auto refused = [](std::string_view first, std::string_view second) {
    return std::string("cannot combine ") + std::string(first) + " and " + std::string(second);
  };
  // Only the first pair found is reported: --check --restore --days names --restore and --days.
  // --check with --days is left out on purpose, since the two may go together.
  if (run.restore && seen.days) return refused("--restore", "--days");
  if (run.restore && run.dry_run) return refused("--restore", "--dry-run");
  // A check reports and changes nothing: a dry run's diff beside its findings
  // would mix two reports on standard output, and a restore would change the
  // listings it reports on.
  if (run.check && run.restore) return refused("--check", "--restore");
  if (run.check && run.dry_run) return refused("--check", "--dry-run");
  if (run.check && run.verbose) return refused("--check", "--verbose");
  return {};
}

// Asks whether --days was given, not for its value, so --days=0 also runs unattended rather than
// opening the dialogue. CombinationError must have passed before the answer settles the kind of
// run.
bool StartsAnUnattendedRun(const UnattendedRun& run, const SeenOptions& seen) {
  return seen.days || run.restore || run.check;
}

// An option given without the one it needs, in the order they are looked for.
std::string MissingOptionError(const UnattendedRun& run, const SeenOptions& seen) {
  const bool unattended = StartsAnUnattendedRun(run, seen);
  const std::string starters = " --days, --check or --restore";
  // Drive letters serve the paths read from DIR.LST and CNAMES.@@@ files, so a mapping without
  // either kind of file would have no use.
  if (!run.drives.empty() && run.dir_lists.empty() && run.cnames.empty())
    return "--drive needs --dir-list or --cnames";
  // A single listing without a starter is fine: it goes to the dialogue, which takes one at most.
  // Settle relies on this check when it takes only the first listing.
  if (!unattended && run.listings.size() > 1) return "several listings need" + starters;
  if (!unattended && !run.dir_lists.empty()) return "--dir-list needs" + starters;
  if (!unattended && !run.cnames.empty()) return "--cnames needs" + starters;
  if (run.dry_run && !seen.days) return "--dry-run needs --days";
  if (run.verbose && !seen.days) return "--verbose needs --days";
  if (seen.rewrap && !seen.days) return "--rewrap needs --days";
  // A check takes no lock, so it has nothing to wait for.
  if (seen.wait && !seen.days && !run.restore) return "--wait needs --days or --restore";
  if (!unattended && seen.quiet) return "--quiet needs" + starters;
  // An empty log_file surely means that --log-file was not given, because ReadOption refuses an
  // empty name; no flag in SeenOptions is needed.
  if (!unattended && !run.log_file.empty()) return "--log-file needs" + starters;
  if (!run.ignore_members.empty() && !run.check) return "--ignore-member needs --check";
  if (!run.ignore_files.empty() && !run.check) return "--ignore-file needs --check";
  if (!run.restore_run.empty() && !run.restore) return "--run needs --restore";
  if (run.generation > 1 && !run.restore) return "--generation needs --restore";
  if (seen.keep && !seen.days && !run.restore) return "--keep needs --days or --restore";
  return {};
}

// The dashes that a word processor or a web page puts for "-" and "--",
// in UTF-8.
struct LookAlikeDash {
  std::string_view bytes;
  std::string_view name;
};
constexpr std::array<LookAlikeDash, 3> kLookAlikeDashes = {{
    {"\xE2\x80\x94", "an em dash"},
    {"\xE2\x80\x93", "an en dash"},
    {"\xE2\x88\x92", "a minus sign"},
}};

// Strips hyphens and look-alikes in any mixture, since a page may turn only one of two hyphens
// into a dash. Each pass takes what it finds at the front, and the loop ends after a pass that
// removes nothing, which also covers text that has run out.
std::string_view WithoutDashes(std::string_view text) {
  for (bool stripped = true; stripped;) {
    stripped = text.starts_with('-');
    if (stripped) text.remove_prefix(1);
    for (const LookAlikeDash& dash : kLookAlikeDashes) {
      if (!text.starts_with(dash.bytes)) continue;
      text.remove_prefix(dash.bytes.size());
      stripped = true;
    }
  }
  return text;
}

// A listing named like an option, but for a look-alike dash before it:
// "—days=14" pasted from a page. The hint names the option as it is typed.
std::string LookAlikeDashError(std::string_view argument) {
  for (const LookAlikeDash& dash : kLookAlikeDashes) {
    if (!argument.starts_with(dash.bytes)) continue;
    const std::string_view rest = WithoutDashes(argument);
    // For "—days=14" the rest is "days=14" and the name "days". The name is only compared with the
    // options; the hint repeats the rest, value included.
    const std::string_view name = rest.substr(0, rest.find('='));
    const auto names_option = [&](const option& long_option) {
      return long_option.name != nullptr && !name.empty() &&
             std::string_view(long_option.name).starts_with(name);
    };
    // A file may really be named with such a dash, so the argument is refused only when its name
    // begins a long option's name. "—notes.txt" stays a listing, and so does a dash alone, whose
    // name is empty.
    if (!std::ranges::any_of(kLongOptions, names_option)) return {};
    return Quoted(argument) + " begins with " + std::string(dash.name) +
           ", not a hyphen: type it as --" + std::string(rest);
  }
  return {};
}

// Which run the options and listings make, once all are read.
CommandLine Settle(CommandLine line, const SeenOptions& seen) {
  // A reference into `line`, so it also sees the changes made to line.unattended below.
  const UnattendedRun& run = line.unattended;
  const auto empty = [](const std::string& listing) { return listing.empty(); };
  // The checks from here on run from the most specific to the most general, and each keeps an
  // error already found.
  if (std::ranges::any_of(run.listings, empty)) line.usage_error = "empty listing name";
  for (const std::string& listing : run.listings) {
    // This has to come before MissingOptionError: "—days=14 LISTING" reaches here as two listings,
    // and would otherwise be reported as several listings needing --days, which the user believes
    // to have given.
    if (line.usage_error.empty()) line.usage_error = LookAlikeDashError(listing);
  }
  if (line.usage_error.empty()) line.usage_error = CombinationError(run, seen);
  if (line.usage_error.empty()) line.usage_error = MissingOptionError(run, seen);
  if (!line.usage_error.empty()) {
    line.kind = CommandKind::UsageError;
  } else if (StartsAnUnattendedRun(run, seen)) {
    line.kind = CommandKind::Unattended;
  } else {
    line.kind = CommandKind::Dialogue;
    // There is at most one listing here, as MissingOptionError has refused more. It is handed over
    // in dialogue_listing alone, and with none that stays empty, which stands for dabrin.cfg's
    // listing.
    if (!run.listings.empty()) line.dialogue_listing = run.listings.front();
    line.unattended.listings.clear();
  }
  return line;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  SeenOptions seen;
  UnattendedRun& run = line.unattended;
  // Copied before the first getopt_long call, which moves the elements of argv about. The test
  // keeps the range valid when argc is 0, where argv + 1 would lie beyond its end.
  if (argc > 1) run.arguments.assign(argv + 1, argv + argc);
  optind = 0;  // glibc: start afresh, forgetting any earlier scan
  opterr = 0;  // the messages are ours, for the caller to print
  int result;
  while ((result = getopt_long(argc, argv, kShortOptions.data(), kLongOptions.data(), nullptr)) !=
         -1) {
    // Answered at once, before ReadOption, which has no case for them. So "--help --frob" prints
    // the help, while "--frob --help" has already returned with the error; the checks in Settle
    // are skipped too.
    if (result == 'h' || result == 'V') {
      line.kind = result == 'h' ? CommandKind::Help : CommandKind::Version;
      return line;
    }
    line.usage_error = ReadOption(result, argv, run, seen);
    if (!line.usage_error.empty()) {
      line.kind = CommandKind::UsageError;
      return line;
    }
  }
  // getopt_long has moved the listings behind the options by now, so whatever starts at optind is
  // a listing, including names that begin with a hyphen after "--".
  for (int i = optind; i < argc; ++i)
    run.listings.emplace_back(argv[i]);
  return Settle(std::move(line), seen);
}

// The usage --help prints.
constexpr char kHelpText[] = R"(Usage: dabrin [OPTION]... [LISTING]...
Re-date the ZIP entries of PCBoard DIR file listings by the revision notes
that end their descriptions, keeping each old listing as LISTING.BAK.

With no argument, show the dialogue: ask for the number of days and edit the
listing that the first line of dabrin.cfg names.  With one LISTING and no
other option, the same dialogue edits that LISTING.  With --days, run
unattended over every LISTING and every listing that the --dir-list and
--cnames files name (or over dabrin.cfg's listing when there is none): no
screens, no keys read, one line per listing on standard output and one per
failure on standard error.  --restore and --check run over the same listings.

  -d, --days=N          leave the entries of the last N days alone and
                          re-date the older ones; 0 re-dates nothing
  -l, --dir-list=FILE   also every listing named in the PCBoard DIR.LST
                          FILE; may be given more than once
      --cnames=FILE     also the listings and upload DIR files of every
                          conference in the PCBoard CNAMES.@@@ FILE; may be
                          given more than once
      --drive=X:DIR     DOS drive X: of the DIR.LST and CNAMES.@@@ paths is
                          the directory DIR; may be given more than once
  -n, --dry-run         change nothing; write the changes as a unified diff
                          to standard output, the summary to standard error
      --rewrap=WHICH    dated (the default): change only the entries that
                          are re-dated, their date column and the note cut;
                          all: lay out every examined entry anew, as the
                          dialogue does
  -v, --verbose         after each listing's line, one line per re-dated
                          entry: its name, old and new date, the note removed;
                          each failed listing keeps a line of its own
      --restore         put each listing's backup back, keeping the listing
                          it replaces as the new backup and the entries
                          added to it since; over several listings only
                          those whose backup the last replacing run made
      --run=ID          with --restore, those whose backup the run ID made
                          (as the log file's first line names it)
      --keep=N          keep N backups of each listing (1 to 9, default 1):
                          LISTING.BAK the newest, LISTING.BA2 ... the older
      --generation=K    with --restore, put back the K-th newest backup
      --check           change nothing; report each ZIP entry whose file is
                          missing, of another size, hidden behind another
                          or in two listings, each archive whose newest
                          member is dated unlike the entry (as --days would
                          leave it, if given), and each file in no listing
      --ignore-member=NAME  with --check, leave out the members named NAME
                          when dating an archive, as FILE_ID.DIZ and
                          DESC.SDI are; may be given more than once
      --ignore-file=PATTERN  with --check, files named as PATTERN (e.g.
                          FILES.BBS, *.ION) are in no listing on purpose;
                          may be given more than once
      --wait=SECONDS    retry a listing that another program holds for
                          SECONDS, once a second (default 900)
  -q, --quiet           report only errors
      --log-file=FILE   also append the report and error lines to FILE, each
                          with the date, the time and the process id, after
                          a line with the arguments, before one with the
                          totals
  -h, --help            display this help and exit
  -V, --version         output version information and exit

Exit status: 0 when every listing was replaced or restored (or left by a
restore as not the run's, or the dry run succeeded, or there was nothing to
do), 1 when any listing failed, 2 for a
usage error, 128+N when signal N ended the run.  With --check: 0 when it
found nothing, 1 when it found something, 2 when anything could not be
checked (a listing, a directory not there) or for a usage error.

A nightly event over a board's conferences:
  dabrin -q --days=14 --drive=C:/srv/pcb/c --cnames=/srv/pcb/c/PCB/CNAMES.@@@ \
    --log-file=/var/log/pcb/dabrin.log
)";

// The view points at a static array, so it stays valid for the whole run; its length stops before
// the array's closing null.
std::string_view HelpText() {
  return kHelpText;
}

// The pieces are joined into one literal at compile time, so DABRIN_VERSION and DABRIN_COPYRIGHT
// must themselves be defined as string literals.
std::string_view VersionText() {
  return "dabrin " DABRIN_VERSION
         "\n"
         "Copyright (C) " DABRIN_COPYRIGHT
         ".\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string UsageErrorText(std::string_view message) {
  return std::string("dabrin: ") + std::string(message) +
         "\nTry 'dabrin --help' for more information.\n";
}

}  // namespace dabrin
