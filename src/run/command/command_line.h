#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_path.h"

namespace dabrin {

// `dabrin [OPTION]... [LISTING]...`, read with getopt_long: "--days=14",
// "--days 14" and "-d 14" alike, options and listings in any order, "--" ends
// the options, and a long option may be shortened while it stays unique.

// The backups --keep may keep of a listing: LISTING.BAK, then LISTING.BA2 ...
// LISTING.BA9, one digit in the 8.3 name.
inline constexpr int kMostBackups = 9;

// What `--days`, `--restore` or `--check` starts: a run without any dialogue
// over the listings given.
struct UnattendedRun {
  std::int16_t days = 0;                    // 0: nothing to re-date
  std::vector<std::string> listings = {};   // in the order given, used as given
  std::vector<std::string> dir_lists = {};  // the --dir-list files, in order
  std::vector<std::string> cnames = {};     // the --cnames files, in order
  DriveMap drives = {};                     // --drive, by letter in capitals
  bool dry_run = false;                     // -n, --dry-run
  // --rewrap=all: every examined entry laid out anew, as the dialogue does;
  // by default (--rewrap=dated) only a re-dated entry changes.
  bool rewrap_all = false;
  bool restore = false;                          // --restore: each backup put back
  bool check = false;                            // --check: a report, nothing changed
  std::vector<std::string> ignore_members = {};  // --ignore-member, for --check
  std::vector<std::string> ignore_files = {};    // --ignore-file, for --check
  bool verbose = false;                          // -v, --verbose
  int wait_seconds = kDefaultWaitSeconds;        // --wait
  bool quiet = false;                            // -q, --quiet
  std::string log_file = {};                     // --log-file, empty without
  std::string restore_run = {};                  // --run, for --restore: empty for the last
  int keep = 1;                                  // --keep: the backups kept of each listing
  int generation = 1;                            // --generation, for --restore: 1 the newest
  // This run's identity, recorded on the backups it makes; empty: this
  // process's (ThisRunIdentity).
  std::string identity = {};
  // Every argument after the program's name, in the order given (getopt_long
  // reorders argv), for the log file's first line.
  std::vector<std::string> arguments = {};

  static constexpr int kDefaultWaitSeconds = 900;
};

enum class CommandKind {
  Help,        // print HelpText() on standard output, exit 0
  Version,     // print VersionText() on standard output, exit 0
  UsageError,  // print UsageErrorText(message) on standard error, exit 2
  Dialogue,    // the dialogue, on `dialogue_listing` or dabrin.cfg's listing
  Unattended,  // `unattended`
};

struct CommandLine {
  CommandKind kind = CommandKind::Dialogue;
  // Dialogue: the one LISTING given, or empty for the listing dabrin.cfg names.
  std::string dialogue_listing;
  UnattendedRun unattended;
  // UsageError: one line without "dabrin: " or a line end, one of
  //   unrecognized option '--frob'
  //   invalid option -- 'x'
  //   option '--dr' is ambiguous; possibilities: '--drive' '--dry-run'
  //   option '--days' requires an argument
  //   option requires an argument -- 'd'
  //   option '--quiet' doesn't allow an argument
  //   --days is empty: give a number of days      (also for blanks alone)
  //   invalid number of days '14 days': Redo from start
  //   invalid number of days '40000': Overflow
  //   invalid number of days '-14': give 0 or more
  //   invalid --rewrap 'some': give dated or all
  //   '—days=14' begins with an em dash, not a hyphen: type it as --days=14
  //                                 (and: an en dash, a minus sign)
  //   invalid wait '1.5': give a whole number of seconds, 0 or more
  //   invalid drive mapping 'C': give a drive letter, a colon and a directory, as in C:/srv/dos/c
  //   drive C: mapped twice, to '/a' and '/b'
  //   --log-file is empty: give a file name     (and: --dir-list, --cnames;
  //                                               --ignore-member: a member name)
  //   empty listing name
  //   cannot combine --restore and --days   (and: --restore and --dry-run,
  //                                          --check and --restore,
  //                                          --check and --dry-run,
  //                                          --check and --verbose)
  //   --drive needs --dir-list or --cnames
  //   several listings need --days, --check or --restore   (and: --dir-list,
  //                                                        --cnames)
  //   --dry-run needs --days                 (and: --verbose, --rewrap)
  //   --wait needs --days or --restore
  //   --quiet needs --days, --check or --restore           (and: --log-file)
  //   --ignore-member needs --check
  //   --ignore-file needs --check
  std::string usage_error;
};

// Reads the command line. A first --help or --version wins over what follows
// it; the first error found is the one reported. getopt_long's own state is
// reset first, so it may be called again (it reorders argv as getopt does).
// --days, --restore or --check make an unattended run. Otherwise no
// arguments at all, or only "--", is the dialogue on dabrin.cfg's listing,
// and one LISTING the dialogue on it.
CommandLine ParseCommandLine(int argc, char** argv);

// The usage for --help, ending in a line end.
std::string_view HelpText();
// "dabrin 1.0.0", the copyright and licence lines and the warranty line,
// each with its line end, as GNU programs write them.
std::string_view VersionText();
// What a usage error shows on standard error, two lines with their ends:
// "dabrin: <message>" and "Try 'dabrin --help' for more information."
std::string UsageErrorText(std::string_view message);

}  // namespace dabrin
