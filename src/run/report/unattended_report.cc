/*
 * Turns the events of a run into lines for its outputs and log, and counts them for the closing
 * totals and exit status. A result goes through Line to `order_`, which hands lines back to Write;
 * Write passes them to `groups_` for the output and logs them directly. Errors skip `order_`, and
 * a listing's failure is logged before `groups_` gets it. Ended or EndedWith comes last, as they
 * flush what is held before giving the totals.
 */
#include "run/report/unattended_report.h"

#include <algorithm>

#include "files/file_error.h"
#include "files/path_parts.h"
#include "run/command/exit_status.h"
#include "run/command/run_identity.h"
#include "run/report/log_file_lines.h"
#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"

namespace dabrin {

// Both callbacks capture `this`, so the report must stay at its address while they are in use.
// Lines coming out of `groups_` go to Send alone: they were logged when they went in.
UnattendedReport::UnattendedReport(const UnattendedRun& run, const UnattendedOutput& output,
                                   ProgressLine& progress)
    : run_(run),
      outputs_(output, progress),
      progress_(progress),
      order_([this](TextOutput* out, const std::string& line) { Write(out, line); }),
      groups_([this](TextOutput& out, const std::string& line) { outputs_.Send(out, line); },
              output.log != nullptr ? "the log file names each" : "-v names each") {}

void UnattendedReport::Started(const std::string& identity) {
  outputs_.Log(RunStartedText(run_.arguments, identity));
}

// The flag makes Ended leave the totals out of the log's last line.
void UnattendedReport::NothingToDo() {
  nothing_to_do_ = true;
  Line("--days 0: nothing to re-date; no listing was read or written");
}

void UnattendedReport::CountListings(const std::vector<std::string>& listings) {
  order_.Count(listings);
}

// These listings never reach `order_`, so they are added to the total here as well as to the
// failures; otherwise TotalsText would count more ended than listed.
void UnattendedReport::TargetFailed(const std::string& text, std::size_t listings) {
  tally_.other_listings += listings;
  tally_.failed += listings;
  ErrorLine(text);
}

void UnattendedReport::Warning(const std::string& text) {
  ErrorLine(text);
}

void UnattendedReport::Replaced(const std::string& shown, const PassCounters& counters,
                                const std::string& backup) {
  // Failures still held are released before the result is told, so that they stand ahead of it.
  // The other results of a listing begin the same way.
  groups_.Release();
  order_.Ends(shown);
  ++tally_.done;
  tally_.date_changes += counters.date_changes;
  Line(ShellQuoted(shown) + ": " + CountsText(counters) + "; replaced, backup " +
       ShellQuoted(backup));
  WarnOfLongEntries(shown, counters);
}

void UnattendedReport::DryRunShown(const std::string& shown, const PassCounters& counters,
                                   bool would_change) {
  groups_.Release();
  order_.Ends(shown);
  // A dry run counts the listing as done whether or not it would change, as its totals speak of
  // listings "shown".
  ++tally_.done;
  tally_.date_changes += counters.date_changes;
  Line(ShellQuoted(shown) + ": " + CountsText(counters) + "; dry run, " +
       (would_change ? "would be replaced" : "unchanged"));
  WarnOfLongEntries(shown, counters);
}

void UnattendedReport::Unchanged(const std::string& shown, const PassCounters& counters) {
  groups_.Release();
  order_.Ends(shown);
  ++tally_.unchanged;
  Line(ShellQuoted(shown) + ": " + CountsText(counters) + "; unchanged");
  WarnOfLongEntries(shown, counters);
}

// The line says which listing is now in place, so that a second restore
// (which undoes the first) reads apart from the first.
void UnattendedReport::Restored(const std::string& shown, const Restore& restore) {
  groups_.Release();
  order_.Ends(shown);
  ++tally_.done;
  // With no `backup_run`, `restored_from` "old", two carried entries "a" and "b" and no kept
  // listing, DIR2 gives "DIR2: restored from old; kept a, b; there was no listing to keep".
  std::string line = ShellQuoted(shown) + ": restored ";
  line += restore.backup_run ? "the listing before the run of " + RunStartShown(*restore.backup_run)
                             : "from " + ShellQuoted(restore.restored_from);
  if (!restore.carried.empty()) {
    line += "; kept ";
    for (std::size_t i = 0; i < restore.carried.size(); ++i)
      line += (i > 0 ? ", " : "") + ShellQuoted(restore.carried[i]);
  }
  line += restore.kept_listing ? "; the listing it replaced is now " + ShellQuoted(restore.backup)
                               : "; there was no listing to keep";
  Line(line);
  for (const std::string& entry : restore.carried)
    Line(ShellQuoted(shown) + ": kept " + ShellQuoted(entry) + ", added since the backup");
}

void UnattendedReport::LeftAsItIs(const std::string& shown, const std::string& why) {
  groups_.Release();
  order_.Ends(shown);
  ++tally_.left;
  Line(ShellQuoted(shown) + ": " + why + "; left as it is");
}

void UnattendedReport::TellHeldFailures() {
  groups_.Release();
}

// Leaves the tally alone: the other name is no further listing.
void UnattendedReport::NamedToo(const std::string& name, const std::string& shown) {
  Line(ShellQuoted(name) + ": another name of " + ShellQuoted(shown) + "; replaced with it");
}

// Written in batches: a listing may have thousands of them.
void UnattendedReport::DateChanges(const std::string& shown, DateChangeLines& lines) {
  constexpr std::size_t kBatchBytes = 64 * 1024;
  std::vector<std::string> batch;
  std::size_t bytes = 0;
  try {
    lines.ForEachLine([&](const std::string& line) {
      // Made printable here because the batch path of Lines writes its text as given. Where Lines
      // falls back to Line, the second pass changes nothing.
      batch.push_back(PrintableText(line));
      bytes += line.size();
      // Checked after adding, on the unescaped size, so a batch can exceed the limit by its last
      // line and by its escapes.
      if (bytes < kBatchBytes) return;
      Lines(batch);
      batch.clear();
      bytes = 0;
    });
    // The remainder below the limit; Lines ignores an empty batch.
    Lines(batch);
  } catch (const FileError& error) {
    // Only a warning: the listing's own result and the tally stand.
    Warning(ShellQuoted(shown) + ": its date changes cannot be listed: " + FatalStopText(error));
  }
}

// The entries the pass copied as they stood, being too long to hold.
void UnattendedReport::WarnOfLongEntries(const std::string& shown, const PassCounters& counters) {
  if (counters.entries_too_long == 0) return;
  Warning(ShellQuoted(shown) + ": " + Counted(counters.entries_too_long, "entry", "entries") +
          " longer than " + std::to_string(kLongestEntry / 1024) +
          " KiB copied as it stood, not re-dated");
}

void UnattendedReport::Deleted(const std::string& name) {
  Line("deleted leftover " + ShellQuoted(name));
}

namespace {

// A failure for want of a descriptor ("Too many files while opening it"):
// the same for every listing it stops, so told once for all of them.
bool TooManyFiles(const std::string& message) {
  return message.find(std::string(ErrorMessageText(kCodeTooManyFiles)) + " while ") !=
         std::string::npos;
}

}  // namespace

void UnattendedReport::Failed(const std::string& shown, const std::string& message,
                              const std::vector<std::string>& names) {
  order_.Ends(shown);
  ++tally_.failed;
  // Already tallied as failed above; only its line is withheld, for TellTooManyFiles to sum up.
  if (TooManyFiles(message)) {
    ++too_many_files_;
    return;
  }
  // For DIR2, "File not found while opening DIR2" becomes "dabrin: DIR2: File not found while
  // opening it".
  const std::string text = MessageNaming(message, shown, names);
  const std::string line = "dabrin: " + (shown.empty() ? text : ShellQuoted(shown) + ": " + text);
  // The log gets each of these failures in full, whatever `groups_` does with the line on standard
  // error.
  outputs_.Log(line);
  groups_.Failed(outputs_.output().errors, line, shown,
                 GroupsFailures() && !shown.empty() ? CauseText(message, shown, names) : "");
}

// With -v every failure keeps its line; a run over fewer listings than a
// group has none to group.
bool UnattendedReport::GroupsFailures() const {
  // Listings that came through TargetFailed are not in this count.
  return !run_.verbose && order_.count() >= kAlikeFailures;
}

// Each listing not done gets its line in its place among the held ones.
void UnattendedReport::Stopped(const std::string& why) {
  // Both failures are told ahead of the "not done" lines. Each is told once, so the same calls in
  // Ended add nothing.
  TellTooManyFiles();
  TellWriteFailure();
  order_.NotEnded(LinesOutput(), ": not done");
  // Closes the totals, in TotalsText and in EndedWith alike.
  ending_ = "; " + why;
}

void UnattendedReport::WriteFailed(const OutputFailed& failure) {
  outputs_.DiffFailed(failure);
}

void UnattendedReport::ThrowIfWriteFailed() const {
  outputs_.ThrowIfWriteFailed();
}

void UnattendedReport::Ended(std::chrono::milliseconds elapsed) {
  // `order_` goes first, because the lines it lets go pass through Write into `groups_`, which is
  // released next. Write failures are told after both, since these writes may themselves fail.
  order_.Flush();
  groups_.Release();
  TellTooManyFiles();
  TellWriteFailure();
  progress_.Erase();
  const std::string totals = nothing_to_do_ ? "" : TotalsText();
  // The log's last line gives the totals: the closing line goes to the
  // report alone.
  if (order_.count() + tally_.other_listings >= 2 && !run_.quiet)
    outputs_.Send(run_.dry_run ? outputs_.output().errors : outputs_.output().report, totals);
  outputs_.Log(RunEndedText(totals, elapsed));
}

// Goes straight to the report, even in a quiet run and without waiting in `order_`.
void UnattendedReport::Finding(const std::string& line) {
  Write(&outputs_.output().report, line);
}

// For a run whose caller words the totals: unlike Ended, it gives them to the report however few
// the listings.
void UnattendedReport::EndedWith(const std::string& totals, std::chrono::milliseconds elapsed) {
  order_.Flush();
  groups_.Release();
  TellWriteFailure();
  progress_.Erase();
  if (!run_.quiet) outputs_.Send(outputs_.output().report, totals + ending_);
  outputs_.Log(RunEndedText(totals + ending_, elapsed));
}

// Listings left as they are do not count against the run. Ask after the closing line is sent, as a
// failed write there counts too.
int UnattendedReport::ExitStatus() const {
  return tally_.failed == 0 && !outputs_.write_failed() ? kExitDone : kExitStopped;
}

// Null in a quiet run, which Write takes as "log only".
TextOutput* UnattendedReport::LinesOutput() const {
  if (run_.quiet) return nullptr;
  return &(run_.dry_run ? outputs_.output().errors : outputs_.output().report);
}

void UnattendedReport::Write(TextOutput* out, const std::string& line) {
  if (out != nullptr) groups_.Put(*out, line);
  outputs_.Log(line);
}

void UnattendedReport::Line(const std::string& line) {
  order_.Put(LinesOutput(), line);
}

void UnattendedReport::Lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // While anything is held, a direct write would overtake it, so the lines take the ordinary path
  // one by one.
  if (order_.holding() || groups_.holding()) {
    for (const std::string& line : lines)
      Line(line);
    return;
  }
  // Nothing is held: the batch goes out in one write and, below, to the log in one call. Neither
  // escapes the lines, so they must come printable.
  if (TextOutput* out = LinesOutput()) {
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    outputs_.SendText(*out, text);
  }
  outputs_.LogLines(lines);
}

// A failure is told at once, after any held before it: a closed standard
// error is found at the first.
void UnattendedReport::ErrorLine(const std::string& line) {
  Write(&outputs_.output().errors, "dabrin: " + line);
}

void UnattendedReport::TellTooManyFiles() {
  if (too_many_files_ == 0) return;
  ErrorLine("Too many files open at once: " +
            Counted(static_cast<std::int64_t>(too_many_files_), "listing", "listings") + " failed");
  // Reset so that Ended does not repeat what Stopped has told.
  too_many_files_ = 0;
}

void UnattendedReport::TellWriteFailure() {
  if (const std::optional<std::string> failure = outputs_.UntoldFailure()) ErrorLine(*failure);
}

// Five listings with 2 replaced, 1 failed and 6 date changes give "5 listings: 2 replaced, 1
// failed, 2 not done; 6 date changes", then the reason for a stop, if there was one.
std::string UnattendedReport::TotalsText() const {
  const std::size_t listings = order_.count() + tally_.other_listings;
  const std::size_t ended = tally_.done + tally_.unchanged + tally_.left + tally_.failed;
  // The counts are unsigned: the minimum gives 0, not a huge number, should more have ended than
  // were counted.
  const std::size_t not_done = listings - std::min(listings, ended);
  const char* done = run_.dry_run ? " shown, " : run_.restore ? " restored, " : " replaced, ";
  std::string totals = Counted(static_cast<std::int64_t>(listings), "listing", "listings") + ": " +
                       std::to_string(tally_.done) + done;
  if (tally_.unchanged > 0) totals += std::to_string(tally_.unchanged) + " unchanged, ";
  if (tally_.left > 0) totals += std::to_string(tally_.left) + " left as they were, ";
  totals += std::to_string(tally_.failed) + " failed";
  if (not_done > 0) totals += ", " + std::to_string(not_done) + " not done";
  if (!run_.restore) totals += "; " + Counted(tally_.date_changes, "date change", "date changes");
  return totals + ending_;
}

}  // namespace dabrin
