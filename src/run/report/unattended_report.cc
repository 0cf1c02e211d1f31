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

void UnattendedReport::Started(const std::string& identity) {
  Log(RunStartedText(run_.arguments, identity));
}

void UnattendedReport::NothingToDo() {
  nothing_to_do_ = true;
  Line("--days 0: nothing to re-date; no listing was read or written");
}

void UnattendedReport::CountListings(const std::vector<std::string>& listings) {
  for (const std::string& listing : listings)
    listings_.emplace_back(listing, false);
}

void UnattendedReport::TargetFailed(const std::string& text, std::size_t listings) {
  other_listings_ += listings;
  failed_ += listings;
  ErrorLine(text);
}

void UnattendedReport::Warning(const std::string& text) {
  ErrorLine(text);
}

void UnattendedReport::Replaced(const std::string& shown, const PassCounters& counters,
                                const std::string& backup) {
  Ends(shown);
  ++done_;
  date_changes_ += counters.date_changes;
  Line(ShellQuoted(shown) + ": " + CountsText(counters) + "; replaced, backup " +
       ShellQuoted(backup));
  WarnOfLongEntries(shown, counters);
}

void UnattendedReport::DryRunShown(const std::string& shown, const PassCounters& counters,
                                   bool would_change) {
  Ends(shown);
  ++done_;
  date_changes_ += counters.date_changes;
  Line(ShellQuoted(shown) + ": " + CountsText(counters) + "; dry run, " +
       (would_change ? "would be replaced" : "unchanged"));
  WarnOfLongEntries(shown, counters);
}

void UnattendedReport::Unchanged(const std::string& shown, const PassCounters& counters) {
  Ends(shown);
  ++unchanged_;
  Line(ShellQuoted(shown) + ": " + CountsText(counters) + "; unchanged");
  WarnOfLongEntries(shown, counters);
}

// The line says which listing is now in place, so that a second restore
// (which undoes the first) reads apart from the first.
void UnattendedReport::Restored(const std::string& shown, const Restore& restore) {
  Ends(shown);
  ++done_;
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
  Ends(shown);
  ++left_;
  Line(ShellQuoted(shown) + ": " + why + "; left as it is");
}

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
      batch.push_back(PrintableText(line));
      bytes += line.size();
      if (bytes < kBatchBytes) return;
      Lines(batch);
      batch.clear();
      bytes = 0;
    });
    Lines(batch);
  } catch (const FileError& error) {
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

void UnattendedReport::Failed(const std::string& shown, const std::string& message,
                              const std::vector<std::string>& names) {
  Ends(shown);
  ++failed_;
  const std::string text = MessageNaming(message, shown, names);
  ErrorLine(shown.empty() ? text : ShellQuoted(shown) + ": " + text);
}

// Each listing not done gets its line in its place among the held ones.
void UnattendedReport::Stopped(const std::string& why) {
  TellWriteFailure();
  TextOutput* out = run_.quiet ? nullptr : &(run_.dry_run ? output_.errors : output_.report);
  for (std::size_t listing = 0; listing < listings_.size(); ++listing) {
    if (!listings_[listing].second)
      held_.push_back({listing, out, ShellQuoted(listings_[listing].first) + ": not done"});
  }
  WriteHeld(listings_.size());
  current_ = kNoListing;
  ending_ = "; " + why;
}

void UnattendedReport::WriteFailed(const OutputFailed& failure) {
  // A failure already recorded is the report's own, thrown at a stop check.
  if (write_failure_) return;
  failed_outputs_.push_back(&output_.diff);
  Record(failure);
}

void UnattendedReport::ThrowIfWriteFailed() const {
  if (write_failure_) throw *write_failure_;
}

void UnattendedReport::Ended(std::chrono::milliseconds elapsed) {
  WriteHeld(listings_.size());
  current_ = kNoListing;
  TellWriteFailure();
  progress_.Erase();
  const std::string totals = nothing_to_do_ ? "" : TotalsText();
  // The log's last line gives the totals: the closing line goes to the
  // report alone.
  if (listings_.size() + other_listings_ >= 2 && !run_.quiet)
    Send(run_.dry_run ? output_.errors : output_.report, totals);
  Log(RunEndedText(totals, elapsed));
}

void UnattendedReport::Finding(const std::string& line) {
  Send(output_.report, line);
  Log(line);
}

void UnattendedReport::EndedWith(const std::string& totals, std::chrono::milliseconds elapsed) {
  WriteHeld(listings_.size());
  current_ = kNoListing;
  TellWriteFailure();
  progress_.Erase();
  if (!run_.quiet) Send(output_.report, totals + ending_);
  Log(RunEndedText(totals + ending_, elapsed));
}

int UnattendedReport::ExitStatus() const {
  return failed_ == 0 && !write_failure_ ? kExitDone : kExitStopped;
}

void UnattendedReport::Put(TextOutput* out, const std::string& line) {
  if (current_ != kNoListing && current_ >= settled_) {
    held_.push_back({current_, out, line});
    return;
  }
  Write(out, line);
}

void UnattendedReport::Write(TextOutput* out, const std::string& line) {
  if (out != nullptr) Send(*out, line);
  Log(line);
}

// The lines held for the listings before `before`, by listing, each
// listing's in the order they came.
void UnattendedReport::WriteHeld(std::size_t before) {
  const auto due = [&](const HeldLine& held) { return held.listing < before; };
  const auto first_kept = std::stable_partition(held_.begin(), held_.end(), due);
  std::stable_sort(held_.begin(), first_kept,
                   [](const HeldLine& a, const HeldLine& b) { return a.listing < b.listing; });
  for (auto held = held_.begin(); held != first_kept; ++held)
    Write(held->out, held->line);
  held_.erase(held_.begin(), first_kept);
}

void UnattendedReport::Line(const std::string& line) {
  Put(run_.quiet ? nullptr : &(run_.dry_run ? output_.errors : output_.report), line);
}

void UnattendedReport::Lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  if (current_ != kNoListing && current_ >= settled_) {
    for (const std::string& line : lines)
      Line(line);
    return;
  }
  if (!run_.quiet) {
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    SendText(run_.dry_run ? output_.errors : output_.report, text);
  }
  if (output_.log == nullptr || log_failed_) return;
  if (const int error = output_.log->WriteLines(lines)) {
    log_failed_ = true;
    Record(OutputFailed(error, output_.log->shown()));
  }
}

// A failure is told at once: a closed standard error is found at the first.
void UnattendedReport::ErrorLine(const std::string& line) {
  Write(&output_.errors, "dabrin: " + line);
}

void UnattendedReport::Send(TextOutput& out, const std::string& line) {
  SendText(out, PrintableText(line) + "\n");
}

// `text`, whole lines each printable, in one write.
void UnattendedReport::SendText(TextOutput& out, const std::string& text) {
  if (std::find(failed_outputs_.begin(), failed_outputs_.end(), &out) != failed_outputs_.end())
    return;
  progress_.Erase();
  if (const int error = out.Write(text)) {
    failed_outputs_.push_back(&out);
    Record(OutputFailed(error, ""));
  }
}

void UnattendedReport::Log(const std::string& line) {
  if (output_.log == nullptr || log_failed_) return;
  if (const int error = output_.log->Write(PrintableText(line))) {
    log_failed_ = true;
    Record(OutputFailed(error, output_.log->shown()));
  }
}

void UnattendedReport::Record(const OutputFailed& failure) {
  if (!write_failure_) write_failure_ = failure;
}

// Told once, where it can still be written: on standard error and in the
// log file, whichever did not fail.
void UnattendedReport::TellWriteFailure() {
  if (!write_failure_ || write_failure_told_) return;
  write_failure_told_ = true;
  ErrorLine(WriteErrorText(*write_failure_));
}

// The lines of the listings settled so far go first: those of the listing
// that settled them last have all been written by now.
void UnattendedReport::Ends(const std::string& shown) {
  WriteHeld(settled_);
  const auto listing = std::find_if(listings_.begin(), listings_.end(), [&](const auto& entry) {
    return !entry.second && entry.first == shown;
  });
  current_ = kNoListing;
  if (listing == listings_.end()) return;
  listing->second = true;
  current_ = static_cast<std::size_t>(listing - listings_.begin());
  while (settled_ < listings_.size() && listings_[settled_].second)
    ++settled_;
}

std::string UnattendedReport::TotalsText() const {
  const std::size_t listings = listings_.size() + other_listings_;
  const std::size_t not_done = listings - std::min(listings, done_ + unchanged_ + left_ + failed_);
  const char* done = run_.dry_run ? " shown, " : run_.restore ? " restored, " : " replaced, ";
  std::string totals = Counted(static_cast<std::int64_t>(listings), "listing", "listings") + ": " +
                       std::to_string(done_) + done;
  if (unchanged_ > 0) totals += std::to_string(unchanged_) + " unchanged, ";
  if (left_ > 0) totals += std::to_string(left_) + " left as they were, ";
  totals += std::to_string(failed_) + " failed";
  if (not_done > 0) totals += ", " + std::to_string(not_done) + " not done";
  if (!run_.restore) totals += "; " + Counted(date_changes_, "date change", "date changes");
  return totals + ending_;
}

}  // namespace dabrin
