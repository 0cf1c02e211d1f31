#include "run/listing_targets.h"

#include <algorithm>
#include <optional>

#include "files/dos_path.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "run/conference_targets.h"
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

// The file a listing names, or its name where there is none.
struct SeenListing {
  std::optional<FileIdentity> file;
  std::string path;
  bool Names(const SeenListing& other) const {
    if (file && other.file) return file->SameFile(*other.file);
    return !file && !other.file && path == other.path;
  }
};

std::vector<ListingTarget> WithoutRepeats(FileCalls& calls,
                                          const std::vector<ListingTarget>& targets) {
  FileOperations files(calls);
  std::vector<ListingTarget> once;
  std::vector<SeenListing> seen;
  for (const ListingTarget& target : targets) {
    const SeenListing listing{files.Identify(target.path), target.path};
    const bool repeated = std::any_of(
        seen.begin(), seen.end(), [&](const SeenListing& other) { return other.Names(listing); });
    if (repeated) continue;
    seen.push_back(listing);
    once.push_back(target);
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
  AddConferenceTargets(calls, run, environment, targets);
  if (run.listings.empty() && run.dir_lists.empty() && run.cnames.empty())
    AddConfigListing(calls, targets);
  targets.listings = WithoutRepeats(calls, targets.listings);
  return targets;
}

}  // namespace dabrin
