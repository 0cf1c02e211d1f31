#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "listing/listing_pass.h"
#include "run/command/command_line.h"
#include "run/report/date_change_lines.h"
#include "run/report/failure_groups.h"
#include "run/report/listing_order.h"
#include "run/report/log_file.h"
#include "run/report/progress_line.h"
#include "run/report/report_outputs.h"
#include "run/report/text_output.h"

namespace dabrin {

// The log of an unattended run: a line for each listing replaced or shown,
// a line for each failure, a closing line with the totals, and the exit
// status they make; in the log file also a first and a last line. Every
// name is written as the shell would write it and every line is one line.
//
// A write that fails is not retried on that output; the others still get
// each line, and ThrowIfWriteFailed ends the run at its next stop check.
//
// The listings' report lines come in the order the listings were named: the
// lines of a listing that ends while an earlier one is still at work (in a
// group that waits for its replacement) are held until the earlier ones
// ended. Failures are told at once, but for those that may strike many
// listings alike (a system error at a step): the failures in a row from the
// first such wait until a listing does not fail (it is reported, or passed
// and TellHeldFailures says so) or the run ends, so that kAlikeFailures or
// more that failed alike are told as one line (FailureGroups). The log file
// gets each line at once, each failed listing's own included; with -v every
// failure is told at once.
class UnattendedReport {
 public:
  UnattendedReport(const UnattendedRun& run, const UnattendedOutput& output,
                   ProgressLine& progress);

  // The log file's first line: the version, the run's identity (that
  // --restore --run names it by) and the arguments.
  void Started(const std::string& identity = {});
  // The one line of a run that has nothing to re-date (--days 0).
  void NothingToDo();
  // The run covers these listings (as shown); a listing that is neither
  // reported done nor failed when the run stops is not done.
  void CountListings(const std::vector<std::string>& listings);
  // What could not be named as a listing: `text` after "dabrin: ", standing
  // for `listings` listings that failed.
  void TargetFailed(const std::string& text, std::size_t listings);
  // A line on standard error that fails nothing.
  void Warning(const std::string& text);
  void Replaced(const std::string& shown, const PassCounters& counters, const std::string& backup);
  // `would_change`: a real run would replace the listing.
  void DryRunShown(const std::string& shown, const PassCounters& counters, bool would_change);
  // The listing came out as it was read, and was left alone.
  void Unchanged(const std::string& shown, const PassCounters& counters);
  // Its backup took its place, with the entries added since carried over;
  // the listing replaced became the backup, or there was none.
  struct Restore {
    const std::string& backup;
    // The backup put back: `backup`, or an older one.
    const std::string& restored_from;
    // The run that made the backup, where the backup records it.
    const std::optional<std::string>& backup_run;
    const std::vector<std::string>& carried;
    bool kept_listing = true;
  };
  void Restored(const std::string& shown, const Restore& restore);
  // A listing a restore over several leaves as it is, and why.
  void LeftAsItIs(const std::string& shown, const std::string& why);
  // A listing passed, or none is left to pass: the failures held to be
  // told together are told before the run replaces a listing after them.
  void TellHeldFailures();
  // `name`, another name of the replaced listing `shown`, names the new
  // listing too.
  void NamedToo(const std::string& name, const std::string& shown);
  // The lines of the listing's date changes (-v), unless --quiet; a spool
  // that cannot be read back is a warning.
  void DateChanges(const std::string& shown, DateChangeLines& lines);
  // A leftover the sweep of the current directory deleted.
  void Deleted(const std::string& name);
  // The listing `shown` failed; `names` are the other names `message` may
  // hold (see UpdateNames). A failure for want of a descriptor ("Too many
  // files while ...") gets no line of its own: one line at the end counts
  // the listings it failed.
  void Failed(const std::string& shown, const std::string& message,
              const std::vector<std::string>& names = {});
  // The run was stopped: `why` ends the closing line, and each listing not
  // done gets a line.
  void Stopped(const std::string& why);
  // The failure that stopped the run: a failed write of the diff, unless the
  // report's own failure was recorded first.
  void WriteFailed(const OutputFailed& failure);
  // Throws OutputFailed once a write of the report has failed.
  void ThrowIfWriteFailed() const;
  // The closing line, for a run over more than one listing, and the log
  // file's last line with the totals and the time the run took.
  void Ended(std::chrono::milliseconds elapsed);
  // For a check: a finding, on the report even with --quiet; and the end of
  // a run whose closing line is `totals`, written unless --quiet.
  void Finding(const std::string& line);
  void EndedWith(const std::string& totals, std::chrono::milliseconds elapsed);
  // 0 when nothing failed, else 1.
  int ExitStatus() const;

 private:
  // What the run came to, for the closing line.
  struct Tally {
    std::size_t other_listings = 0;
    std::size_t done = 0;
    std::size_t unchanged = 0;
    std::size_t left = 0;
    std::size_t failed = 0;
    std::int64_t date_changes = 0;
  };

  // A line for `out` (null: the log alone) and the log.
  void Write(TextOutput* out, const std::string& line);
  void Line(const std::string& line);
  // Many lines of the report at once, a few writes in all.
  void Lines(const std::vector<std::string>& lines);
  void ErrorLine(const std::string& line);
  bool GroupsFailures() const;
  void TellWriteFailure();
  void TellTooManyFiles();
  void WarnOfLongEntries(const std::string& shown, const PassCounters& counters);
  std::string TotalsText() const;
  // Where the listing's lines go: standard output, standard error in a dry
  // run, or with --quiet the log alone.
  TextOutput* LinesOutput() const;

  const UnattendedRun& run_;
  ReportOutputs outputs_;
  ProgressLine& progress_;
  ListingOrder order_;
  FailureGroups groups_;
  Tally tally_;
  bool nothing_to_do_ = false;
  // Listings failed for want of a descriptor, not yet told.
  std::size_t too_many_files_ = 0;
  std::string ending_;
};

}  // namespace dabrin
