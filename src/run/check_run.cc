/*
 * Checks the ZIP entries of listings against the files in their download directories and reports
 * the findings. CheckRunner collects the targets and reads every listing, adding its entries to a
 * shared table of names, before it checks the first. For each listing, DownloadDirectories turns
 * the source that DownloadSources found into an index of files, and CheckListing works from that
 * index, with archive dates read through ArchiveDatesOnDisk. Paths, scans and indexes are kept for
 * the whole run, so listings that share directories share the work. A listing that fails is
 * reported and passed over, while a signal ends the run after the closing count.
 */
#include "run/check_run.h"

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/archive_date.h"
#include "check/check_findings.h"
#include "check/download_index.h"
#include "check/listed_zips.h"
#include "files/dlpath_list.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "run/board_run.h"
#include "run/conference_targets.h"
#include "run/exit_status.h"
#include "run/listing_targets.h"
#include "run/listing_update.h"
#include "run/shell_quoting.h"
#include "run/stop_checked.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

std::string FileErrorText(int error) {
  return ErrorMessageText(FatalCodeForErrno(error));
}

// A directory that ends in a slash gets no second one: "/" and "A.ZIP" give "/A.ZIP", "/files" and
// "A.ZIP" give "/files/A.ZIP".
std::string JoinedPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// An archive open for reading, read through the file calls.
class ArchiveOnDisk : public ArchiveSource {
 public:
  // Only borrows the descriptor, which must stay open as long as this object is read; ClosedAtEnd
  // in NewestMemberDate closes it.
  ArchiveOnDisk(FileCalls& calls, int fd, std::uint64_t size)
      : calls_(calls), fd_(fd), size_(size) {}

  std::uint64_t Size() override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    std::size_t count = 0;
    // A failed read leaves as an exception with the text of the system error. A short read is no
    // failure here and shows only in the count returned.
    if (const int error = calls_.ReadAt(fd_, offset, buffer, size, count))
      throw std::runtime_error(FileErrorText(error));
    return count;
  }

 private:
  FileCalls& calls_;
  int fd_;
  std::uint64_t size_;
};

// Closes the descriptor on every way out of its scope, an exception from a read included. A copy
// would close the same descriptor a second time.
struct ClosedAtEnd {
  FileCalls& calls;
  int fd;
  ~ClosedAtEnd() { calls.Close(fd); }
};

// The newest member date of each archive found, read through the file calls.
// A signal stops the check before the next archive.
class ArchiveDatesOnDisk : public ArchiveDates {
 public:
  ArchiveDatesOnDisk(FileCalls& calls, const std::vector<std::string>& ignored_members,
                     Waits& waits)
      : calls_(calls), ignored_members_(ignored_members), waits_(waits) {}

  ArchiveDateReading NewestMemberDate(const FoundFile& archive) override {
    waits_.ThrowIfStopped();
    int fd = -1;
    // A failure to open comes back as the reading's text with InvalidDay, not as an exception, so
    // the other entries of the listing can still be checked.
    if (const int error = calls_.OpenForReading(archive.path, fd))
      return {InvalidDay, {}, FileErrorText(error)};
    const ClosedAtEnd closed{calls_, fd};
    return ReadOpenArchive(fd);
  }

 private:
  ArchiveDateReading ReadOpenArchive(int fd) {
    FileStatus status;
    // Asked of the open descriptor and not of the path, so the kind and the size belong to the
    // file that is read, even if the name has been given to another file since.
    if (const int error = calls_.StatusOf(fd, status))
      return {InvalidDay, {}, FileErrorText(error)};
    if (status.kind != FileKind::Regular) return {InvalidDay, {}, "not a regular file"};
    ArchiveOnDisk archive(calls_, fd, static_cast<std::uint64_t>(status.identity.size));
    return ReadNewestMemberDate(archive, ignored_members_);
  }

  FileCalls& calls_;
  const std::vector<std::string>& ignored_members_;
  Waits& waits_;
};

// The board's download directories as the check needs them: each DLPATH.LST
// read once, each directory scanned once, and the files of each list of
// directories that listings search indexed once.
class DownloadDirectories {
 public:
  DownloadDirectories(FileCalls& calls, const DriveMap& drives,
                      const EnvironmentLookup& environment)
      : calls_(calls), drives_(drives), environment_(environment) {}

  // The files a listing of the source can offer, or null with `why` set.
  const DownloadIndex* IndexFor(const DownloadSource& source, std::string& why) {
    const Paths& paths = PathsOf(source);
    if (!paths.error.empty()) {
      why = paths.error;
      return nullptr;
    }
    // The key is the list of paths in search order: two sources with equal lists share an index,
    // while the same directories in another order get one of their own.
    if (const auto indexed = indexes_.find(paths.paths); indexed != indexes_.end())
      return &indexed->second;
    std::vector<DownloadDirectory> directories;
    for (const std::string& path : paths.paths) {
      const Scan& scan = ScanOf(path);
      // One directory that cannot be scanned fails the whole source, since an index without its
      // files would be incomplete.
      if (!scan.error.empty()) {
        why = scan.error;
        return nullptr;
      }
      // A copy, so that the scan stays whole for other lists that name the same directory.
      directories.push_back(scan.directory);
    }
    // A std::map leaves its elements in place when others are added, so the pointer returned stays
    // good as long as this object lives.
    return &indexes_.emplace(paths.paths, DownloadIndex(std::move(directories))).first->second;
  }

 private:
  // The directories on this machine, in the order they are searched.
  struct Paths {
    std::vector<std::string> paths;
    std::string error;
  };
  struct Scan {
    DownloadDirectory directory;
    std::string error;
  };

  const Paths& PathsOf(const DownloadSource& source) {
    const bool from_list = !source.download_path_list.empty();
    // The record's name is part of the key because the error texts kept with the paths quote it.
    // The L marks a list file, so C:\X as a list and C:\X as a directory get different keys.
    const std::string key = source.named_by + '\0' +
                            (from_list ? "L" + source.download_path_list : source.download_path);
    if (const auto known = paths_.find(key); known != paths_.end()) return known->second;
    // A list file goes before a single download path when the source has both. Failed results are
    // kept like the others, so a bad source is tried once and gives the same text each time.
    Paths paths = from_list                       ? ReadDownloadPathList(source)
                  : !source.download_path.empty() ? ResolveDownloadPath(source)
                                                  : Paths{{}, NoDirectoryText()};
    return paths_.emplace(key, std::move(paths)).first->second;
  }

  static std::string NoDirectoryText() {
    return "no download directory is known for it: give the DIR.LST file that names it "
           "(--dir-list) or its conference's CNAMES.@@@ file (--cnames)";
  }

  Paths ResolveDownloadPath(const DownloadSource& source) {
    const DosPathResolution directory = Resolve(source.download_path);
    if (!directory.error.empty())
      return {{}, source.named_by + ": download path " + directory.error};
    return {{directory.path}, {}};
  }

  Paths ReadDownloadPathList(const DownloadSource& source) {
    const DosPathResolution file = Resolve(source.download_path_list);
    if (!file.error.empty()) return {{}, source.named_by + ": DLPATH.LST " + file.error};
    const DownloadPathsReading reading = ReadDownloadPaths(calls_, file.path);
    if (!reading.error.empty()) return {{}, source.named_by + ": " + reading.error};
    Paths paths;
    for (const DownloadPath& line : reading.paths) {
      // A line in error, or one that does not resolve below, fails the whole list, and the paths
      // gathered before it are dropped.
      if (!line.error.empty()) return {{}, line.error};
      const DosPathResolution directory = Resolve(line.path);
      if (!directory.error.empty())
        return {{}, file.path + ": line " + std::to_string(line.line) + ": " + directory.error};
      paths.paths.push_back(directory.path);
    }
    // Without this an empty list would pass for a success and give an index of no files.
    if (paths.paths.empty()) return {{}, file.path + ": names no download directory"};
    return paths;
  }

  DosPathResolution Resolve(const std::string& dos_path) {
    return ResolveBoardPath(calls_, dos_path, drives_, environment_);
  }

  const Scan& ScanOf(const std::string& path) {
    if (const auto known = scans_.find(path); known != scans_.end()) return known->second;
    // A failed scan is kept too, so its directory is not listed again for the next source.
    return scans_.emplace(path, ScanDirectory(path)).first->second;
  }

  // A name whose status cannot be had (a link that leads nowhere, a file
  // deleted since) offers no file.
  Scan ScanDirectory(const std::string& path) {
    Scan scan{{path, {}}, {}};
    std::vector<std::string> names;
    if (const int error = calls_.ListDirectory(path, names)) {
      scan.error = "cannot scan the download directory " + path + ": " + std::strerror(error);
      return scan;
    }
    for (const std::string& name : names) {
      FileStatus status;
      if (calls_.Status(JoinedPath(path, name), true, status) != 0) continue;
      // A name that is no regular file is kept with its flag false, so the index learns that
      // something of that name is there.
      scan.directory.files.push_back({name, static_cast<std::uint64_t>(status.identity.size),
                                      status.kind == FileKind::Regular});
    }
    return scan;
  }

  FileCalls& calls_;
  const DriveMap& drives_;
  const EnvironmentLookup& environment_;
  std::map<std::string, Paths> paths_;
  std::map<std::string, Scan> scans_;
  std::map<std::vector<std::string>, DownloadIndex> indexes_;
};

// Where the files of each listing of the board's files are offered, found by
// the listing's file, so that a listing named on the command line too gets
// the download directories of the record that names it. The first naming of
// a file wins, as it does for the listings themselves.
class DownloadSources {
 public:
  DownloadSources(FileCalls& calls, const UnattendedRun& run, const EnvironmentLookup& environment)
      : files_(calls) {
    // SourceOf takes the first match, so this order, the DIR.LST files before the conferences,
    // decides whose download paths a listing named by both gets.
    BoardListings board;
    for (const std::string& dir_list : run.dir_lists)
      AddDirListListings(calls, dir_list, run.drives, environment, board);
    BoardListings conferences = CollectConferenceListings(calls, run, environment);
    board.listings.insert(board.listings.end(), conferences.listings.begin(),
                          conferences.listings.end());
    // The elements of a braced list are evaluated from left to right, so the path is read for
    // Identify before the listing is moved away.
    for (BoardListing& listing : board.listings)
      known_.push_back({files_.Identify(listing.target.path), std::move(listing)});
  }

  // The source of the listing's files; one without download paths when the
  // board's files do not name the listing.
  DownloadSource SourceOf(const ListingTarget& target) {
    const std::optional<FileIdentity> file = files_.Identify(target.path);
    for (const Known& known : known_) {
      // Files are compared by identity when both could be identified, which matches another path
      // to the same file. If either could not, only an equal path matches.
      const bool same = file && known.file ? file->SameFile(*known.file)
                                           : known.listing.target.path == target.path;
      if (same) return known.listing.downloads;
    }
    return {};
  }

 private:
  struct Known {
    std::optional<FileIdentity> file;
    BoardListing listing;
  };

  FileOperations files_;
  std::vector<Known> known_;
};

// A listing read for the check.
struct ReadListing {
  std::string shown;
  std::string quoted;  // as the findings name it
  DownloadSource downloads;
  std::vector<ListedZip> entries;
};

class CheckRunner {
 public:
  CheckRunner(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output,
              FileCalls& calls, Waits& waits, const EnvironmentLookup& environment)
      : run_(run),
        output_(output),
        calls_(calls),
        waits_(waits),
        environment_(environment),
        progress_(run.quiet ? nullptr : output.progress),
        report_(run, output, progress_),
        downloads_(calls, run.drives, environment),
        archives_(calls, run.ignore_members, waits) {
    // Zero days leaves the cutoff day empty, and it goes to ReadListedZips that way.
    if (run.days != 0) cutoff_day_ = CutoffDay(clock.TodayDateText(), run.days);
  }

  int Run() {
    try {
      const ListingTargets targets = CollectTargets(calls_, run_, environment_);
      // Targets that failed to be collected count as listings too, so checked and failed add up to
      // this total unless a signal stops the run: four targets and one failure make 5 listings.
      listings_ = targets.listings.size() + targets.failures.size();
      for (const TargetFailure& failure : targets.failures)
        Fail(failure.shown, failure.message);
      const std::vector<ReadListing> listings = ReadAll(targets.listings);
      for (std::size_t i = 0; i < listings.size(); ++i) {
        waits_.ThrowIfStopped();
        // Counts only the listings that could be read, so the total shown can be smaller than the
        // one ReadAll showed.
        progress_.Listing(i + 1, listings.size(), listings[i].shown);
        Check(listings[i]);
      }
    } catch (const SignalStop& stop) {
      // The closing count tells how far the check came. The signal decides the status, even when
      // there were failures or findings before it.
      Closing("; stopped by signal " + std::to_string(stop.signal_number()));
      return kExitSignalBase + stop.signal_number();
    }
    Closing("");
    return failed_ == 0 && findings_ == 0 ? kExitDone : kExitStopped;
  }

 private:
  // Every listing is read before any is checked, so that each entry can be
  // told which other listings hold its name.
  std::vector<ReadListing> ReadAll(const std::vector<ListingTarget>& targets) {
    // Reads the board's files once for all the targets. It is needed only during the reading,
    // since each ReadListing keeps its own copy of its source.
    DownloadSources sources(calls_, run_, environment_);
    std::vector<ReadListing> listings;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const ListingTarget& target = targets[i];
      progress_.Listing(i + 1, targets.size(), target.shown);
      ReadListing listing{target.shown, ShellQuoted(target.shown), sources.SourceOf(target), {}};
      if (!FailingAlone(target.shown, nullptr, report_,
                        [&] { listing.entries = Entries(target); })) {
        // Only the count is raised here, since FailingAlone was given report_ to tell the failure
        // with; Fail would report it again.
        ++failed_;
        continue;
      }
      // Done only once the whole listing has been read, so one that failed midway adds no names,
      // and before the move below empties the entries.
      board_.Add(listing.quoted, listing.entries);
      listings.push_back(std::move(listing));
    }
    return listings;
  }

  std::vector<ListedZip> Entries(const ListingTarget& target) {
    ListingFile file(calls_, target.path);
    // The stop check sits in the source, so a signal can end the reading inside a long listing and
    // not only between two.
    StopCheckedSource source(file, [this] { waits_.ThrowIfStopped(); });
    return ReadListedZips(source, cutoff_day_);
  }

  void Check(const ReadListing& listing) {
    std::string why;
    const DownloadIndex* files = downloads_.IndexFor(listing.downloads, why);
    // The listing counts as failed and not as checked, and its entries are missing from the
    // closing count. Its names stay in board_ for the checks of the other listings.
    if (files == nullptr) {
      Fail(listing.shown, why);
      return;
    }
    const std::vector<std::string> findings =
        CheckListing(listing.quoted, listing.entries, *files, board_, archives_);
    ++checked_;
    entries_ += static_cast<std::int64_t>(listing.entries.size());
    findings_ += static_cast<std::int64_t>(findings.size());
    if (findings.empty()) return;
    // Erased first, so that the findings do not run into the progress line when both go to the
    // same terminal.
    progress_.Erase();
    for (const std::string& finding : findings)
      output_.report << finding << '\n';
    output_.report << std::flush;
  }

  void Fail(const std::string& shown, const std::string& message) {
    ++failed_;
    report_.Failed(shown, message);
  }

  void Closing(const std::string& ending) {
    progress_.Erase();
    // With quiet the closing count is left out, but findings and the exit status are not affected.
    if (run_.quiet) return;
    output_.report << listings_ << " listings: " << checked_ << " checked, " << failed_
                   << " failed; " << WithThousands(entries_) << " ZIP entries, "
                   << WithThousands(findings_) << " findings" << ending << '\n'
                   << std::flush;
  }

  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  FileCalls& calls_;
  Waits& waits_;
  const EnvironmentLookup& environment_;
  // Empty when the run names no days.
  std::optional<DayNumber> cutoff_day_;
  ProgressLine progress_;
  UnattendedReport report_;
  // Lives as long as the runner, so what one listing's check has resolved, scanned and indexed
  // serves the later ones.
  DownloadDirectories downloads_;
  ArchiveDatesOnDisk archives_;
  // Filled by ReadAll and complete before the first Check, which depends on it to know the names
  // in all the listings read.
  ListedNames board_;
  std::size_t listings_ = 0;
  std::size_t checked_ = 0;
  std::size_t failed_ = 0;
  std::int64_t entries_ = 0;
  std::int64_t findings_ = 0;
};

}  // namespace

int RunCheck(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output,
             FileCalls& calls, Waits& waits, const EnvironmentLookup& environment) {
  // The runner keeps references to all of these arguments, so they must outlive the call to Run.
  CheckRunner runner(run, clock, output, calls, waits, environment);
  return runner.Run();
}

}  // namespace dabrin
