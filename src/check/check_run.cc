#include "check/check_run.h"

#include <optional>
#include <string>
#include <vector>

#include "check/archive_dates_on_disk.h"
#include "check/check_findings.h"
#include "check/check_report.h"
#include "check/download_directories.h"
#include "check/listed_zips.h"
#include "check/stray_files.h"
#include "files/dos_path.h"
#include "files/listing_files.h"
#include "run/board/listing_targets.h"
#include "run/command/exit_status.h"
#include "run/report/shell_quoting.h"
#include "run/report/text_output.h"
#include "run/update/listing_update.h"
#include "run/update/stop_checked.h"
#include "run/update/update_failure.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

// A listing read for the check.
struct ReadListing {
  std::string shown;
  std::string quoted;  // as the findings name it
  DownloadSource downloads;
  std::vector<ListedZip> entries;
  std::vector<std::string> other_names;  // of the entries that are no ZIP entries
};

class CheckRunner {
 public:
  CheckRunner(const UnattendedRun& run, RunHost& waits, const UnattendedOutput& output,
              FileCalls& calls, const EnvironmentLookup& environment)
      : run_(run),
        calls_(calls),
        waits_(waits),
        stops_(waits, [this] { report_.ThrowIfWriteFailed(); }),
        environment_(environment),
        progress_(run.quiet ? nullptr : output.progress),
        report_(run, output, progress_),
        downloads_(calls, run.drives, environment),
        archives_(calls, run.ignore_members, waits),
        strays_(run.ignore_files) {
    if (run.days != 0) cutoff_day_ = CutoffDay(waits.TodayDateText(), run.days);
  }

  int Run() {
    const auto started = waits_.Now();
    report_.Started();
    CheckAll();
    report_.Closing(ending_,
                    std::chrono::duration_cast<std::chrono::milliseconds>(waits_.Now() - started));
    return status_ != 0 ? status_ : report_.ExitStatus();
  }

 private:
  // Every listing is read before any is checked, so that each entry can be
  // told which other listings hold its name.
  std::vector<ReadListing> ReadAll(const std::vector<ListingTarget>& targets) {
    DownloadSources sources(calls_, run_, environment_);
    std::vector<ReadListing> listings;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const ListingTarget& target = targets[i];
      progress_.Listing(i + 1, targets.size(), target.shown);
      ReadListing listing{
          target.shown, ShellQuoted(target.shown), sources.SourceOf(target), {}, {}};
      if (!ReadEntries(target, listing)) {
        unread_.push_back(listing.downloads);
        continue;
      }
      board_.Add(listing.quoted, listing.entries);
      listings.push_back(std::move(listing));
    }
    return listings;
  }

  // A listing that cannot be read fails alone; a signal stops the check.
  bool ReadEntries(const ListingTarget& target, ReadListing& listing) {
    try {
      ListingFile file(calls_, target.path);
      StopCheckedSource source(file, [this] { waits_.ThrowIfStopped(); });
      listing.entries = ReadListedZips(source, cutoff_day_, &listing.other_names);
      return true;
    } catch (const SignalStop&) {
      throw;
    } catch (const std::exception&) {
      report_.Failed(target.shown, FailureOf(std::current_exception(), target.shown).text);
      return false;
    }
  }

  void Check(const ReadListing& listing) {
    std::string why;
    const DownloadIndex* files = IndexFor(listing.downloads, why);
    if (files == nullptr) {
      report_.Failed(listing.shown, why);
      return;
    }
    strays_.Offered(*files, listing.entries, listing.other_names);
    report_.Checked(listing.entries.size(),
                    CheckListing(listing.quoted, listing.entries, *files, board_, archives_));
  }

  const DownloadIndex* IndexFor(const DownloadSource& source, std::string& why) {
    const DownloadIndex* files = downloads_.IndexFor(source, why);
    for (const std::string& line : downloads_.TakeAwayLines())
      report_.DirectoryAway(line);
    return files;
  }

  // The files of the directories searched that no listing offers; a listing
  // that could not be read may offer any file of its directories.
  void CheckStrays() {
    for (const DownloadSource& source : unread_) {
      std::string why;
      if (const DownloadIndex* files = IndexFor(source, why)) strays_.Unknown(*files);
    }
    report_.InNoListing(strays_.Lines());
  }

  void CheckAll() {
    try {
      const ListingTargets targets = CollectTargets(calls_, run_, environment_);
      Count(targets);
      const std::vector<ReadListing> listings = ReadAll(targets.listings);
      for (std::size_t i = 0; i < listings.size(); ++i) {
        stops_.ThrowIfStopped();
        progress_.Listing(i + 1, listings.size(), listings[i].shown);
        Check(listings[i]);
      }
      stops_.ThrowIfStopped();
      CheckStrays();
    } catch (const SignalStop& stop) {
      ending_ = "; stopped by signal " + std::to_string(stop.signal_number());
      status_ = kExitSignalBase + stop.signal_number();
    } catch (const OutputFailed&) {
      ending_ = "; stopped by a write error";
      status_ = kCheckIncomplete;
    }
  }

  void Count(const ListingTargets& targets) {
    std::vector<std::string> listings;
    for (const ListingTarget& target : targets.listings)
      listings.push_back(target.shown);
    std::size_t not_named = 0;
    for (const TargetFailure& failure : targets.failures)
      not_named += failure.listings;
    report_.CountListings(listings, not_named);
    for (const TargetFailure& failure : targets.failures)
      report_.TargetFailed(failure.text, failure.listings);
    for (const std::string& warning : targets.warnings)
      report_.Warning(warning);
  }

  const UnattendedRun& run_;
  FileCalls& calls_;
  RunHost& waits_;
  // The stop check, and a failed write of the report as one more stop.
  HostStoppingAlso stops_;
  std::string ending_;
  int status_ = 0;
  const EnvironmentLookup& environment_;
  std::optional<DayNumber> cutoff_day_;
  ProgressLine progress_;
  CheckReport report_;
  DownloadDirectories downloads_;
  ArchiveDatesOnDisk archives_;
  ListedNames board_;
  StrayFiles strays_;
  std::vector<DownloadSource> unread_;  // of the listings that could not be read
};

}  // namespace

int RunCheck(const UnattendedRun& run, RunHost& host, const UnattendedOutput& output,
             FileCalls& calls, const EnvironmentLookup& environment) {
  // The check only reads the board: each directory its DOS paths lead
  // through is listed once.
  const ListedDirectories listed;
  CheckRunner runner(run, host, output, calls, environment);
  return runner.Run();
}

}  // namespace dabrin
