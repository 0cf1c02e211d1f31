/*
 * Gathers the listings of a run into one list and keeps beside it a failure for what could not be
 * read or resolved. Names given directly come first, then the entries of the DIR.LST files, whose
 * DOS paths are resolved through the run's drives. Failures are collected rather than thrown, so
 * one bad entry does not keep the others from being taken. Repeats are dropped last, over all
 * sources together.
 */
#include "run/listing_targets.h"

#include <functional>
#include <optional>
#include <unordered_set>

#include "files/dos_path.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "run/config.h"

namespace dabrin {
namespace {

void AddConfigListing(FileCalls& calls, ListingTargets& targets) {
  FileOperations files(calls);
  const std::string config = FindConfigFile(calls);
  if (!files.FileIsPresent(config)) {
    targets.failures.push_back({config, "Unable to Locate " + config + " - File Not Found!"});
    return;
  }
  // Only a FileError becomes a failure entry; any other exception leaves CollectTargets.
  try {
    const std::string listing = ReadListingPath(calls, config);
    targets.listings.push_back({listing, listing, true});
  } catch (const FileError& error) {
    targets.failures.push_back({config, FatalStopText(error)});
  }
}

void AddDirList(FileCalls& calls, const UnattendedRun& run, const std::string& dir_list,
                const EnvironmentLookup& environment, ListingTargets& targets) {
  const DirListReading reading = ReadDirList(calls, dir_list, environment);
  // An error of the reading as a whole gives up this DIR.LST file, while an entry's own error
  // costs only that entry.
  if (!reading.error.empty()) {
    targets.failures.push_back({"", reading.error});
    return;
  }
  for (const DirListEntry& entry : reading.entries) {
    if (!entry.error.empty()) {
      targets.failures.push_back({dir_list, entry.error});
      continue;
    }
    const DosPathResolution resolved = ResolveDosPath(calls, entry.listing_path, run.drives);
    if (!resolved.error.empty()) {
      targets.failures.push_back({dir_list, resolved.error});
      continue;
    }
    targets.listings.push_back({resolved.path, resolved.path});
  }
}

// A file by its device and inode: a listing named twice, by another path or
// through a link, is found in one look however many came before it.
struct FileKey {
  dev_t device;
  ino_t inode;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    // The shift keeps equal numbers from cancelling out: where the hash is the number itself, 5
    // and 5 give 5 ^ 10 = 15, not 0.
    return std::hash<ino_t>()(key.inode) ^ (std::hash<dev_t>()(key.device) << 1);
  }
};

// A name that leads to no file is a repeat only of the same name.
std::vector<ListingTarget> WithoutRepeats(FileCalls& calls,
                                          const std::vector<ListingTarget>& targets) {
  FileOperations files(calls);
  std::vector<ListingTarget> once;
  std::unordered_set<FileKey, FileKeyHash> seen_files;
  std::unordered_set<std::string> seen_missing;
  for (const ListingTarget& target : targets) {
    const std::optional<FileIdentity> file = files.Identify(target.path);
    // insert reports true only for a key not seen before, so the earliest target stays and the
    // order is kept.
    const bool first = file ? seen_files.insert({file->device, file->inode}).second
                            : seen_missing.insert(target.path).second;
    if (first) once.push_back(target);
  }
  return once;
}

}  // namespace

ListingTargets CollectTargets(FileCalls& calls, const UnattendedRun& run,
                              const EnvironmentLookup& environment) {
  ListingTargets targets;
  for (const std::string& listing : run.listings)
    targets.listings.push_back({listing, listing});
  for (const std::string& dir_list : run.dir_lists)
    AddDirList(calls, run, dir_list, environment, targets);
  // The test is on what the run names, not on what was found: a DIR.LST file that yields nothing
  // still keeps the config file out.
  if (run.listings.empty() && run.dir_lists.empty()) AddConfigListing(calls, targets);
  targets.listings = WithoutRepeats(calls, targets.listings);
  return targets;
}

}  // namespace dabrin
