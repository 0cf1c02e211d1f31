/*
 * Turns the arguments into a CommandLine that says which kind of run to make, or why none can be
 * made. ParseCommandLine lets getopt_long walk the options and hands their values to small
 * readers, which return an empty string on success and the message otherwise; the first message
 * ends the scan. What depends on several options together is judged afterwards by Settle, so the
 * order in which they were typed does not matter there. The texts for help, version and usage
 * errors are only returned, and the caller prints them.
 */
#include "run/command_line.h"

#include <getopt.h>

#include <array>

#include "run/number_input.h"

namespace dabrin {

namespace {

// Values of the long options that have no short form.
enum : int { kDriveOption = 256, kWaitOption };

// The leading colon makes getopt_long return ':' for a missing argument instead of '?';
// OptionError tells the two cases apart by it.
constexpr std::string_view kShortOptions = ":d:l:nqhV";
// getopt_long finds the end of the table by the entry of nulls, so that entry must stay last; the
// loops below skip it by its null name.
constexpr std::array<option, 9> kLongOptions = {{
    {"days", required_argument, nullptr, 'd'},
    {"dir-list", required_argument, nullptr, 'l'},
    {"drive", required_argument, nullptr, kDriveOption},
    {"dry-run", no_argument, nullptr, 'n'},
    {"wait", required_argument, nullptr, kWaitOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

// Small enough for an int, so the cast at the end of ReadWait loses nothing.
constexpr int kMostWaitSeconds = 1'000'000'000;

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

// Finds the long option by the value getopt_long reports for it. A value of 0 gives null, because
// the closing entry, whose value is also 0, has no name.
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
  // Only the part before '=' is compared: "--d=5" gives "--d", which begins --days, --dir-list,
  // --drive and --dry-run, so all four are listed as possibilities. With no match at all the
  // option is unrecognized.
  const std::string_view given = element.substr(0, element.find('='));
  std::string possibilities;
  for (const option& long_option : kLongOptions) {
    if (long_option.name != nullptr && LongName(long_option).starts_with(given))
      possibilities.append(" ").append(Quoted(LongName(long_option)));
  }
  if (possibilities.empty()) return std::string("unrecognized option ") + Quoted(given);
  return std::string("option ") + Quoted(given) + " is ambiguous; possibilities:" + possibilities;
}

// getopt_long's complaint, in its own words. `wrong_option` is its optopt:
// 0 for an unknown or ambiguous long option, then `element` is the argument
// it took last.
std::string OptionError(int result, int wrong_option, const char* element) {
  const option* known = LongOptionFor(wrong_option);
  if (result == ':') {
    // The same option can lack its argument in either form: "--days" at the end of the line is
    // named in full, while "-d" gets the wording for a single letter.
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

// Returns the message, or an empty string when the number was accepted; `days` is written only
// then.
std::string ReadDays(std::string_view text, std::int16_t& days) {
  const NumberReading reading = ReadNumber(text);
  switch (reading.verdict) {
    case NumberVerdict::Accepted:
      days = reading.value;
      return {};
    case NumberVerdict::RedoFromStart:
      return std::string("invalid number of days ") + Quoted(text) + ": Redo from start";
    case NumberVerdict::Overflow:
      return std::string("invalid number of days ") + Quoted(text) + ": Overflow";
  }
  return {};
}

// Takes digits only, so a sign, a blank or a fraction is refused, unlike in ReadDays. `seconds`
// keeps its earlier value when the text is refused.
std::string ReadWait(std::string_view text, int& seconds) {
  const std::string refused =
      std::string("invalid wait ") + Quoted(text) + ": give a whole number of seconds, 0 or more";
  if (text.empty()) return refused;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return refused;
    value = value * 10 + (c - '0');
    // Tested after each digit, not at the end, so that a long row of digits cannot overflow: the
    // value is at most 1,000,000,000 before a step and 10,000,000,009 after it, which a long long
    // holds. Leading zeros do no harm: "007" is 7.
    if (value > kMostWaitSeconds) return std::string("invalid wait ") + Quoted(text) + ": too long";
  }
  seconds = static_cast<int>(value);
  return {};
}

std::string AddDrive(std::string_view text, DriveMap& drives) {
  DriveMappingReading reading = ReadDriveMapping(text);
  if (!reading.error.empty()) return reading.error;
  // An existing entry for the letter stays as it is. Giving the same mapping twice is therefore
  // accepted, while a second directory for one letter is refused with both directories named.
  const auto [place, added] = drives.emplace(reading.letter, reading.directory);
  if (!added && place->second != reading.directory) {
    return std::string("drive ") + reading.letter + ": mapped twice, to " + Quoted(place->second) +
           std::string(" and ") + Quoted(reading.directory);
  }
  return {};
}

// The options that only an unattended run takes, as given.
struct SeenOptions {
  // Records that the option was given, whatever its number, so --days=0 still selects the
  // unattended run.
  bool days = false;
  bool wait = false;
  bool quiet = false;
};

// Which run the options and listings make, once all are read.
CommandLine Settle(CommandLine line, const SeenOptions& seen) {
  const UnattendedRun& run = line.unattended;
  const auto refuse = [&](std::string message) {
    line.kind = CommandKind::UsageError;
    line.usage_error = std::move(message);
    return line;
  };
  for (const std::string& listing : run.listings) {
    if (listing.empty()) return refuse("empty listing name");
  }
  // This and the empty-name test stand before the branch on --days because they hold for both
  // kinds of run. The tests after the branch concern the dialogue alone.
  if (!run.drives.empty() && run.dir_lists.empty()) return refuse("--drive needs --dir-list");
  if (seen.days) {
    line.kind = CommandKind::Unattended;
    return line;
  }
  if (run.listings.size() > 1) return refuse("several listings need --days");
  if (!run.dir_lists.empty()) return refuse("--dir-list needs --days");
  if (run.dry_run) return refuse("--dry-run needs --days");
  if (seen.wait) return refuse("--wait needs --days");
  if (seen.quiet) return refuse("--quiet needs --days");
  line.kind = CommandKind::Dialogue;
  // The dialogue takes its one listing from here and not from the unattended run's list, which is
  // emptied next. With no listing named, this field is left untouched.
  if (!run.listings.empty()) line.dialogue_listing = run.listings.front();
  line.unattended.listings.clear();
  return line;
}

}  // namespace

// Options count in the order given: "--help --bogus" is a request for help, since the scan ends at
// --help, but "--bogus --help" is a usage error.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  SeenOptions seen;
  UnattendedRun& run = line.unattended;
  optind = 0;  // glibc: start afresh, forgetting any earlier scan
  opterr = 0;  // the messages are ours, for the caller to print
  int result;
  while ((result = getopt_long(argc, argv, kShortOptions.data(), kLongOptions.data(), nullptr)) !=
         -1) {
    std::string error;
    switch (result) {
      case 'h':
        line.kind = CommandKind::Help;
        return line;
      case 'V':
        line.kind = CommandKind::Version;
        return line;
      case 'd':
        seen.days = true;
        error = ReadDays(optarg, run.days);
        break;
      case 'l':
        run.dir_lists.emplace_back(optarg);
        break;
      case kDriveOption:
        error = AddDrive(optarg, run.drives);
        break;
      case 'n':
        run.dry_run = true;
        break;
      case kWaitOption:
        seen.wait = true;
        error = ReadWait(optarg, run.wait_seconds);
        break;
      case 'q':
        seen.quiet = true;
        run.quiet = true;
        break;
      default:
        // getopt_long has already stepped past a long option when it refuses it, so the argument
        // just before optind is the one to quote.
        error = OptionError(result, optopt, argv[optind - 1]);
        break;
    }
    if (!error.empty()) {
      line.kind = CommandKind::UsageError;
      line.usage_error = std::move(error);
      return line;
    }
  }
  // getopt_long moves the other arguments behind the options as it scans, so listings may also
  // stand before or between options, unless POSIXLY_CORRECT is set.
  for (int i = optind; i < argc; ++i)
    run.listings.emplace_back(argv[i]);
  return Settle(std::move(line), seen);
}

// The view is of a literal, which lasts as long as the program, so the caller may keep it.
std::string_view HelpText() {
  return R"(Usage: dabrin [OPTION]... [LISTING]...
Re-date the ZIP entries of PCBoard DIR file listings by the revision notes
that end their descriptions, keeping each old listing as LISTING.BAK.

With no argument, show the dialogue: ask for the number of days and edit the
listing that the first line of dabrin.cfg names.  With one LISTING and no
--days, the same dialogue edits that LISTING.  With --days, run unattended
over every LISTING and every listing that the --dir-list files name (or over
dabrin.cfg's listing when there is none): no screens, no keys read, one line
per listing on standard output and one per failure on standard error.

  -d, --days=N          leave the entries of the last N days alone and
                          re-date the older ones; 0 does nothing
  -l, --dir-list=FILE   also every listing named in the PCBoard DIR.LST
                          FILE; may be given more than once
      --drive=X:DIR     DOS drive X: of the DIR.LST paths is the directory
                          DIR; may be given more than once
  -n, --dry-run         change nothing; write the changes as a unified diff
                          to standard output, the summary to standard error
      --wait=SECONDS    retry a listing that another program holds for
                          SECONDS, once a second (default 900)
  -q, --quiet           report only errors
  -h, --help            display this help and exit
  -V, --version         output version information and exit

Exit status: 0 when every listing was replaced (or the dry run succeeded, or
there was nothing to do), 1 when any listing failed, 2 for a usage error,
128+N when signal N ended the run.

A nightly event over a board's conferences:
  dabrin --days=14 --drive=C:/srv/pcb/c --dir-list=/srv/pcb/c/PCB/DIR.LST
)";
}

std::string_view VersionText() {
  // The pieces are joined at compile time, so DABRIN_VERSION must be a string literal.
  return "dabrin " DABRIN_VERSION "\n";
}

std::string UsageErrorText(std::string_view message) {
  return std::string("dabrin: ") + std::string(message) +
         "\nTry 'dabrin --help' for more information.\n";
}

}  // namespace dabrin
