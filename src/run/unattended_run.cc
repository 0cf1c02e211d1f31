#include "run/unattended_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "files/dir_list.h"
#include "files/dos_path.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "files/path_parts.h"
#include "listing/listing_diff.h"
#include "listing/listing_pass.h"
#include "run/commit_gate.h"
#include "run/config.h"
#include "run/replace_listing.h"
#include "run/stop_checked.h"
#include "terminal/signals.h"

namespace dabrin {
namespace {

using Clock_ = std::chrono::steady_clock;

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// The progress display looks at the clock once per this many lines.
constexpr std::int64_t kLinesPerClockLook = 4096;
// Listings are replaced in groups of up to this many listings or bytes, or
// what was passed in this time: their work files are written with their
// writeback started, then synced, renamed and each directory synced once, so
// that the listings share the disk's waits. A signal leaves the group's
// listings as they were: it loses at most that much finished work.
constexpr std::size_t kGroupListings = 32;
constexpr std::uint64_t kGroupBytes = 32 * 1024 * 1024;
constexpr auto kGroupTime = std::chrono::milliseconds(100);

// A listing to re-date: its name as the sysop gave it (or the DIR.LST file
// named it) and the file on this machine.
struct ListingTarget {
  std::string shown;
  std::string path;
};

std::string WithThousands(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  if (value < 0) digits.insert(0, 1, '-');
  return digits;
}

std::string CountsText(const PassCounters& counters) {
  return WithThousands(counters.lines_read) + " lines, " + WithThousands(counters.zip_entries) +
         " ZIP entries, " + WithThousands(counters.date_changes) + " date changes";
}

// One line on a terminal's standard error, redrawn at most ten times a
// second once the run has taken half a second, and erased at the end.
class ProgressLine : public CounterDisplay {
 public:
  explicit ProgressLine(std::ostream* out) : out_(out), start_(Clock_::now()) {}
  ~ProgressLine() override { Erase(); }

  void Listing(std::size_t number, std::size_t count, const std::string& name) {
    prefix_ = "listing " + std::to_string(number) + " of " + std::to_string(count) + ": " + name;
    lines_ = 0;
    Show(prefix_);
  }
  void Waiting(const std::string& what) { Show(what); }
  void ShowCounter(Counter counter, std::int64_t value) override {
    if (counter != Counter::LinesRead || out_ == nullptr) return;
    lines_ = value;
    if (value % kLinesPerClockLook == 0) Show(prefix_ + ", " + WithThousands(lines_) + " lines");
  }
  void Erase() {
    if (out_ == nullptr || !shown_) return;
    *out_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

 private:
  void Show(const std::string& text) {
    if (out_ == nullptr) return;
    const auto now = Clock_::now();
    if (now - start_ < kProgressDelay || now - last_ < kProgressInterval) return;
    last_ = now;
    *out_ << "\r\x1b[K" << text.substr(0, 79) << std::flush;
    shown_ = true;
  }

  std::ostream* out_;
  Clock_::time_point start_;
  Clock_::time_point last_{};
  std::string prefix_;
  std::int64_t lines_ = 0;
  bool shown_ = false;
};

// A listing whose new form waits for its replacement: its work file stays
// claimed (and locked) until it is replaced or given up.
struct PendingListing {
  PendingListing(const ListingTarget& listing, const ReplacementNames& replacement_names)
      : target(listing), names(replacement_names) {}
  ListingTarget target;
  ReplacementNames names;
  std::unique_ptr<WorkFile> work_file;
  FileIdentity read;
  PassCounters counters;
  int passes = 0;
  std::optional<Clock_::time_point> held_since;
};

class UnattendedRunner {
 public:
  UnattendedRunner(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output)
      : run_(run), output_(output), progress_(run.quiet ? nullptr : output.progress) {
    cutoff_day_ = static_cast<DayNumber>(DateToDay(clock.TodayDateText()) - run.days);
  }

  int Run();

 private:
  std::vector<ListingTarget> CollectTargets();
  void AddDirList(const std::string& dir_list, std::vector<ListingTarget>& targets);
  std::vector<ListingTarget> WithoutRepeats(const std::vector<ListingTarget>& targets);
  void Process(const ListingTarget& target, std::size_t number, std::size_t count);
  void DryRun(const ListingTarget& target);
  void Pass(PendingListing& pending);
  bool GroupIsFull() const;
  void ReplaceGroup();
  void AttemptReportingFailure();
  void Attempt();
  void SyncReplacedDirectories();
  void GiveUp(const std::string& why);
  template <typename Step>
  void FailingAlone(const ListingTarget& target, Step step);
  void Abandon(const ListingTarget& target, const std::string& why);
  void RetryHeldListings();
  void Replaced(const PendingListing& pending);
  void Fail(const std::string& shown, const std::string& message);
  void DiscardPending();
  void Report(const std::string& line);
  void ReportRun(const std::string& ending);
  int ExitStatus() const;
  void ThrowIfStopped() const { watch_.ThrowIfStopped(); }

  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  SignalWatch watch_;
  FileOperations files_;
  DayNumber cutoff_day_ = 0;
  ProgressLine progress_;
  std::unique_ptr<PendingListing> current_;
  // Passed, waiting for the sync of their work files and their replacement.
  std::vector<std::unique_ptr<PendingListing>> group_;
  Clock_::time_point group_started_;
  // Replaced, waiting for the sync of their directories.
  std::vector<std::unique_ptr<PendingListing>> replaced_;
  std::vector<std::unique_ptr<PendingListing>> held_;
  std::size_t listings_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::int64_t date_changes_ = 0;
};

int UnattendedRunner::Run() {
  try {
    const std::vector<ListingTarget> targets = WithoutRepeats(CollectTargets());
    listings_ += targets.size();
    if (!run_.dry_run) {
      std::vector<FileIdentity> spared;
      for (const ListingTarget& target : targets) {
        const ReplacementNames names(ResolveListingPath(target.path));
        for (const std::string* name : {&names.listing, &names.backup})
          if (const auto identity = files_.Identify(*name)) spared.push_back(*identity);
      }
      DeleteAtSignFiles(spared);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Process(targets[i], i + 1, targets.size());
      if (GroupIsFull() || i + 1 == targets.size()) ReplaceGroup();
    }
    RetryHeldListings();
  } catch (const SignalStop& stop) {
    SyncReplacedDirectories();
    DiscardPending();
    ReportRun("; stopped by signal " + std::to_string(stop.signal_number()));
    return kExitSignalBase + stop.signal_number();
  }
  ReportRun("");
  return ExitStatus();
}

// The closing line, for a run over more than one listing.
void UnattendedRunner::ReportRun(const std::string& ending) {
  progress_.Erase();
  if (listings_ < 2) return;
  const char* done = run_.dry_run ? " shown, " : " replaced, ";
  Report(std::to_string(listings_) + " listings: " + std::to_string(done_) + done +
         std::to_string(failed_) + " failed; " + WithThousands(date_changes_) + " date changes" +
         ending);
}

int UnattendedRunner::ExitStatus() const {
  return failed_ == 0 ? kExitDone : kExitStopped;
}

// The listings named on the command line and in the DIR.LST files, in that
// order; without any, the one dabrin.cfg names.
std::vector<ListingTarget> UnattendedRunner::CollectTargets() {
  std::vector<ListingTarget> targets;
  for (const std::string& listing : run_.listings)
    targets.push_back({listing, listing});
  for (const std::string& dir_list : run_.dir_lists)
    AddDirList(dir_list, targets);
  if (!run_.listings.empty() || !run_.dir_lists.empty()) return targets;
  const std::string config = FindConfigFile();
  if (!files_.FileIsPresent(config)) {
    ++listings_;
    Fail(config, "Unable to Locate " + config + " - File Not Found!");
    return targets;
  }
  try {
    const std::string listing = ReadListingPath(config);
    targets.push_back({listing, listing});
  } catch (const FileError& error) {
    ++listings_;
    Fail(config, FatalStopText(error));
  }
  return targets;
}

void UnattendedRunner::AddDirList(const std::string& dir_list,
                                  std::vector<ListingTarget>& targets) {
  const DirListReading reading = ReadDirList(dir_list, ProcessEnvironment);
  if (!reading.error.empty()) {
    ++listings_;
    ++failed_;
    output_.errors << "dabrin: " << reading.error << "\n";
    return;
  }
  for (const DirListEntry& entry : reading.entries) {
    if (!entry.error.empty()) {
      ++listings_;
      Fail(dir_list, entry.error);
      continue;
    }
    const DosPathResolution resolved = ResolveDosPath(entry.listing_path, run_.drives);
    if (!resolved.error.empty()) {
      ++listings_;
      Fail(dir_list, resolved.error);
      continue;
    }
    targets.push_back({resolved.path, resolved.path});
  }
}

// A listing named twice, by the same name, another path or a link, is done
// once.
std::vector<ListingTarget> UnattendedRunner::WithoutRepeats(
    const std::vector<ListingTarget>& targets) {
  std::vector<ListingTarget> once;
  std::vector<FileIdentity> seen;
  std::vector<std::string> seen_missing;
  for (const ListingTarget& target : targets) {
    const std::optional<FileIdentity> identity = files_.Identify(target.path);
    bool repeated = false;
    if (identity) {
      for (const FileIdentity& file : seen)
        repeated = repeated || file.SameFile(*identity);
      if (!repeated) seen.push_back(*identity);
    } else {
      for (const std::string& path : seen_missing)
        repeated = repeated || path == target.path;
      if (!repeated) seen_missing.push_back(target.path);
    }
    if (!repeated) once.push_back(target);
  }
  return once;
}

void UnattendedRunner::Process(const ListingTarget& target, std::size_t number, std::size_t count) {
  ThrowIfStopped();
  progress_.Listing(number, count, target.shown);
  const Clock_::time_point started = Clock_::now();
  FailingAlone(target, [&] {
    if (run_.dry_run) {
      DryRun(target);
      return;
    }
    const ReplacementNames names(ResolveListingPath(target.path));
    // A listing that cannot be read gets no work file.
    ListingFile(names.listing).Close();
    current_ = std::make_unique<PendingListing>(target, names);
    current_->work_file = std::make_unique<WorkFile>(names.work_file);
    Pass(*current_);
    current_->work_file->StartWriteback();
    if (group_.empty()) group_started_ = started;
    group_.push_back(std::move(current_));
  });
}

// Runs one step of the listing `target`: a failure fails that listing alone,
// which stays as it was (its work file deleted); a signal stops the run.
template <typename Step>
void UnattendedRunner::FailingAlone(const ListingTarget& target, Step step) {
  try {
    step();
  } catch (const WorkFileHeld&) {
    current_.reset();
    Fail(target.shown, "Another run of Dabrin is updating " + target.shown);
  } catch (const FileError& error) {
    Abandon(target, FatalStopText(error));
  } catch (const SignalStop&) {
    throw;
  } catch (const std::bad_alloc&) {
    Abandon(target, "Out of memory");
  } catch (const std::exception& error) {
    Abandon(target, error.what());
  }
}

void UnattendedRunner::Abandon(const ListingTarget& target, const std::string& why) {
  if (current_ && current_->work_file) current_->work_file->Discard();
  current_.reset();
  Fail(target.shown, why);
}

void UnattendedRunner::DryRun(const ListingTarget& target) {
  ListingFile listing(target.path);
  ListingFile again(target.path);
  const StopCheck check = [this] { ThrowIfStopped(); };
  StopCheckedSource source(listing, check);
  StopCheckedSink diff(output_.diff, check);
  const PassCounters counters =
      DiffListingPass(source, again, target.shown, cutoff_day_, progress_, diff);
  // Both reads must have seen the same listing for the diff to hold.
  if (!again.identity().SameFile(listing.identity()) ||
      files_.Identify(target.path) != listing.identity()) {
    Fail(target.shown, "the listing changed while it was read; its diff does not apply");
    return;
  }
  ++done_;
  date_changes_ += counters.date_changes;
  Report(target.shown + ": " + CountsText(counters) + "; dry run, nothing written");
}

// The pass over the listing as it stands now, into the work file, with the
// listing's attributes; the work file is synced later.
void UnattendedRunner::Pass(PendingListing& pending) {
  ListingFile listing(pending.names.listing);
  const StopCheck check = [this] { ThrowIfStopped(); };
  StopCheckedSource source(listing, check);
  StopCheckedSink sink(*pending.work_file, check);
  pending.counters = RunListingPass(source, sink, cutoff_day_, progress_);
  pending.work_file->TakeAttributes(listing);
  pending.read = listing.identity();
  ++pending.passes;
}

bool UnattendedRunner::GroupIsFull() const {
  std::uint64_t bytes = 0;
  for (const auto& pending : group_)
    bytes += pending->work_file->size();
  return group_.size() >= kGroupListings || bytes >= kGroupBytes ||
         (!group_.empty() && Clock_::now() - group_started_ >= kGroupTime);
}

// Syncs the group's work files, all before any rename: the first sync then
// commits the others' metadata along with its own, and their data is on its
// way already. Then each listing is replaced and each directory synced once.
void UnattendedRunner::ReplaceGroup() {
  for (auto& pending : group_) {
    try {
      pending->work_file->Sync();
    } catch (const FileError& error) {
      pending->work_file->Discard();
      Fail(pending->target.shown, FatalStopText(error));
      pending.reset();
    }
  }
  for (auto& pending : group_) {
    if (!pending) continue;
    current_ = std::move(pending);
    AttemptReportingFailure();
  }
  group_.clear();
  SyncReplacedDirectories();
}

// As Process does for the pass: a failure fails this listing, not the run.
void UnattendedRunner::AttemptReportingFailure() {
  const ListingTarget target = current_->target;
  FailingAlone(target, [this] { Attempt(); });
}

// Attempts the replacement of the listing in current_ (its work file synced),
// which ends replaced (waiting for its directory's sync), failed or waiting
// among the held listings.
void UnattendedRunner::Attempt() {
  PendingListing& pending = *current_;
  for (;;) {
    SignalCommitGate gate([this] { ThrowIfStopped(); }, *pending.work_file);
    ListingReplacement replacement(files_, pending.names, pending.read,
                                   pending.work_file->Identity(), gate, DirectorySync::ByCaller);
    switch (replacement.Attempt()) {
      case AttemptOutcome::Replaced:
        replaced_.push_back(std::move(current_));
        return;
      case AttemptOutcome::Held:
        if (!pending.held_since) pending.held_since = Clock_::now();
        // Given up only after an attempt that found it still held, so that
        // --wait=1 still tries once more and --wait=0 not at all.
        if (Clock_::now() - *pending.held_since >= std::chrono::seconds(run_.wait_seconds)) {
          GiveUp(": held by another program for " + std::to_string(run_.wait_seconds) + " seconds");
          return;
        }
        held_.push_back(std::move(current_));
        return;
      case AttemptOutcome::Failed:
        GiveUp("");
        return;
      case AttemptOutcome::Changed:
        if (pending.passes == kMostPasses) {
          GiveUp(": it changed during each of " + std::to_string(kMostPasses) + " passes");
          return;
        }
        pending.work_file->Restart();
        Pass(pending);
        pending.work_file->Sync();
        break;
    }
  }
}

void UnattendedRunner::GiveUp(const std::string& why) {
  current_->work_file->Discard();
  const std::string& shown = current_->target.shown;
  Fail(shown, "Failed Attempt At Renaming " + shown + why);
  current_.reset();
}

// The listings another program held are tried again once a second, each
// until it has waited as long as --wait allows (see Attempt).
void UnattendedRunner::RetryHeldListings() {
  while (!held_.empty()) {
    progress_.Waiting("waiting for " + std::to_string(held_.size()) + " held listing(s)");
    watch_.Sleep(std::chrono::seconds(1));
    std::vector<std::unique_ptr<PendingListing>> waiting = std::move(held_);
    held_.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      current_ = std::move(waiting[i]);
      try {
        AttemptReportingFailure();
      } catch (...) {
        for (std::size_t j = i + 1; j < waiting.size(); ++j)
          held_.push_back(std::move(waiting[j]));
        throw;
      }
    }
    SyncReplacedDirectories();
  }
}

// The replaced listings' directories, each synced once, and only then the
// listings reported replaced.
void UnattendedRunner::SyncReplacedDirectories() {
  std::vector<std::pair<std::string, std::string>> synced;  // directory, failure
  for (const auto& pending : replaced_) {
    const std::string directory = DirectoryOf(pending->names.listing);
    auto found = std::find_if(synced.begin(), synced.end(),
                              [&](const auto& entry) { return entry.first == directory; });
    if (found == synced.end()) {
      std::string failure;
      try {
        SyncListingDirectory(files_, pending->names.listing);
      } catch (const FileError& error) {
        failure = FatalStopText(error);
      }
      found = synced.insert(synced.end(), {directory, failure});
    }
    pending->work_file->Release();
    if (found->second.empty()) {
      Replaced(*pending);
    } else {
      Fail(pending->target.shown, found->second);
    }
  }
  replaced_.clear();
}

void UnattendedRunner::Replaced(const PendingListing& pending) {
  ++done_;
  date_changes_ += pending.counters.date_changes;
  Report(pending.target.shown + ": " + CountsText(pending.counters) + "; replaced, backup " +
         pending.names.backup);
}

void UnattendedRunner::Fail(const std::string& shown, const std::string& message) {
  ++failed_;
  progress_.Erase();
  output_.errors << "dabrin: " << shown << ": " << message << "\n" << std::flush;
}

// A stopped run leaves every listing it had not replaced as it was.
void UnattendedRunner::DiscardPending() {
  if (current_ && current_->work_file) current_->work_file->Discard();
  for (const auto& pending : group_)
    if (pending) pending->work_file->Discard();
  for (const auto& pending : held_)
    pending->work_file->Discard();
}

void UnattendedRunner::Report(const std::string& line) {
  if (run_.quiet) return;
  progress_.Erase();
  std::ostream& out = run_.dry_run ? output_.errors : output_.report;
  out << line << "\n" << std::flush;
}

}  // namespace

int RunUnattended(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output) {
  if (run.days == 0) return kExitDone;
  UnattendedRunner runner(run, clock, output);
  return runner.Run();
}

}  // namespace dabrin
