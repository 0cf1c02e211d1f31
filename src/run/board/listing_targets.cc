#include "run/board/listing_targets.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "files/config_file.h"
#include "files/dos_path.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "run/board/conference_targets.h"
#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"
#include "run/update/listing_replacement.h"

namespace dabrin {
namespace {

// `name` as a printf format that prints it.
std::string PrintfFormat(const std::string& name) {
  std::string format;
  for (char c : name) {
    if (c == '\\' || c == '%') format += c;
    format += c;
  }
  return format;
}

// dabrin.cfg written with Linux line ends: the line feed is part of the name,
// since only a carriage return ends it.
std::string LineFeedHint(const std::string& config, const std::string& listing) {
  const std::string name = listing.substr(0, listing.find('\n'));
  return ShellQuoted(config) +
         ": the name ends in a line feed; write the file with CR LF (printf " +
         ShellQuoted(PrintfFormat(name) + "\\r\\n") + " > " + ShellQuoted(config) + ")";
}

void AddConfigListing(FileCalls& calls, ListingTargets& targets) {
  FileOperations files(calls);
  const std::string config = FindConfigFile(calls);
  if (!files.FileIsPresent(config)) {
    targets.failures.push_back({"Unable to Locate " + config + " - File Not Found!"});
    return;
  }
  try {
    const std::string listing = ReadListingPath(calls, config);
    if (listing.ends_with('\n') && !files.FileIsPresent(listing)) {
      targets.failures.push_back({LineFeedHint(config, listing)});
      return;
    }
    targets.listings.push_back({listing, listing, true});
  } catch (const FileError& error) {
    targets.failures.push_back(
        {ShellQuoted(config) + ": " + MessageNaming(FatalStopText(error), config, {})});
  }
}

// A message that starts with the name `name` and ": ", the name written as
// the shell would write it.
std::string NamedFirst(const std::string& message, const std::string& name) {
  const std::string prefix = name + ": ";
  if (!message.starts_with(prefix)) return message;
  return ShellQuoted(name) + ": " + message.substr(prefix.size());
}

// The DOS paths that did not resolve for one reason (a drive that is not
// mapped, say) and the failure that stands for all of them.
struct UnresolvedReason {
  std::string why;
  std::size_t failure = 0;
};

class DirListTargets {
 public:
  DirListTargets(FileCalls& calls, const UnattendedRun& run, const EnvironmentLookup& environment,
                 ListingTargets& targets)
      : calls_(calls), run_(run), environment_(environment), targets_(targets) {}

  void Add(const std::string& dir_list) {
    const DirListReading reading = ReadDirList(calls_, dir_list, environment_);
    const std::string shown = ShellQuoted(dir_list);
    if (!reading.error.empty()) {
      targets_.failures.push_back({NamedFirst(reading.error, dir_list)});
      return;
    }
    if (reading.entries.empty())
      targets_.warnings.push_back(shown + ": warning: it names no listing");
    for (const DirListEntry& entry : reading.entries) {
      if (!entry.error.empty()) {
        targets_.failures.push_back({shown + ": " + entry.error});
        continue;
      }
      const DosPathResolution resolved = ResolveDosPath(calls_, entry.listing_path, run_.drives);
      if (resolved.error.empty()) {
        targets_.listings.push_back({resolved.path, resolved.path});
      } else {
        AddUnresolved(shown, entry.listing_path, resolved.error);
      }
    }
  }

  // Each reason's line says how many more listings it stands for.
  void Finish() {
    for (const UnresolvedReason& reason : reasons_) {
      TargetFailure& failure = targets_.failures[reason.failure];
      if (failure.listings > 1) {
        failure.text += "; the same for " + Counted(static_cast<std::int64_t>(failure.listings - 1),
                                                    "more listing", "more listings");
      }
    }
  }

 private:
  void AddUnresolved(const std::string& shown, const std::string& dos_path,
                     const std::string& error) {
    const std::string prefix = dos_path + ": ";
    const std::string why = error.starts_with(prefix) ? error.substr(prefix.size()) : error;
    const auto reason =
        std::find_if(reasons_.begin(), reasons_.end(),
                     [&](const UnresolvedReason& known) { return known.why == why; });
    if (reason != reasons_.end()) {
      ++targets_.failures[reason->failure].listings;
      return;
    }
    reasons_.push_back({why, targets_.failures.size()});
    targets_.failures.push_back({shown + ": " + NamedFirst(error, dos_path)});
  }

  FileCalls& calls_;
  const UnattendedRun& run_;
  const EnvironmentLookup& environment_;
  ListingTargets& targets_;
  std::vector<UnresolvedReason> reasons_;
};

// A file by its device and inode: a listing named twice, by another path or
// through a link, is found in one look however many came before it.
struct FileKey {
  dev_t device;
  ino_t inode;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.device) * 1'000'003 ^
                                      static_cast<std::uint64_t>(key.inode));
  }
};

// The path a name leads to, every link followed; the name itself where it
// leads nowhere.
std::string PathOf(FileCalls& calls, const std::string& name) {
  std::string resolved;
  return calls.ResolvePath(name, resolved) == 0 ? resolved : name;
}

// The status of the file `target` names, a link followed; a name that is
// no link keeps it, as its update's first look.
int LookAt(FileCalls& calls, ListingTarget& target, FileStatus& status) {
  if (const int error = calls.Status(target.path, false, status)) return error;
  if (status.kind == FileKind::Link) return calls.Status(target.path, true, status);
  target.status = status;
  return 0;
}

// Each file once, found by its device and inode in one look each.
std::vector<ListingTarget> OncePerFile(FileCalls& calls,
                                       const std::vector<ListingTarget>& targets) {
  std::vector<ListingTarget> once;
  std::unordered_map<FileKey, std::size_t, FileKeyHash> by_file;
  std::unordered_set<std::string> missing;
  for (ListingTarget target : targets) {
    FileStatus status;
    if (LookAt(calls, target, status) != 0) {
      if (missing.insert(target.path).second) once.push_back(target);
      continue;
    }
    target.kind = status.kind;
    const FileIdentity& file = status.identity;
    const auto [known, added] = by_file.emplace(FileKey{file.device, file.inode}, once.size());
    if (added) {
      once.push_back(target);
      continue;
    }
    ListingTarget& first = once[known->second];
    if (PathOf(calls, first.path) != PathOf(calls, target.path))
      first.other_names.push_back(target.path);
  }
  return once;
}

// LISTING.BAK, or an older backup LISTING.BA2 ..., as the replacement names
// them.
bool NamesABackup(const ListingTarget& target) {
  const ReplacementNames no_listing("");
  for (int generation = 1; generation <= kMostBackups; ++generation) {
    if (target.path.ends_with(GenerationName(no_listing, generation))) return true;
  }
  return false;
}

// A listing named beside its own backup (or an older one, LISTING.BA2 ...):
// the backup is left out, so that it is neither re-dated nor written over by
// its listing's new backup. The names are compared as the files they lead to
// (a path through ".", an absolute path, a link to the listing), and only
// where a name is a backup's at all.
std::vector<ListingTarget> WithoutBackups(FileCalls& calls,
                                          const std::vector<ListingTarget>& targets,
                                          std::vector<std::string>& warnings) {
  if (std::none_of(targets.begin(), targets.end(), NamesABackup)) return targets;
  std::unordered_map<std::string, std::string> backups;  // the backup's path, its listing
  for (const ListingTarget& target : targets) {
    const ReplacementNames names(PathOf(calls, target.path));
    for (int generation = 1; generation <= kMostBackups; ++generation)
      backups.emplace(GenerationName(names, generation), target.shown);
  }
  std::vector<ListingTarget> listings;
  for (const ListingTarget& target : targets) {
    const auto backup =
        NamesABackup(target) ? backups.find(PathOf(calls, target.path)) : backups.end();
    if (backup == backups.end()) {
      listings.push_back(target);
      continue;
    }
    warnings.push_back(ShellQuoted(target.shown) + ": the backup of " +
                       ShellQuoted(backup->second) + ", not taken for a listing");
  }
  return listings;
}

}  // namespace

ListingTargets CollectTargets(FileCalls& calls, const UnattendedRun& run,
                              const EnvironmentLookup& environment) {
  ListingTargets targets;
  for (const std::string& listing : run.listings)
    targets.listings.push_back({listing, listing});
  DirListTargets dir_lists(calls, run, environment, targets);
  for (const std::string& dir_list : run.dir_lists)
    dir_lists.Add(dir_list);
  dir_lists.Finish();
  AddConferenceTargets(calls, run, environment, targets);
  if (run.listings.empty() && run.dir_lists.empty() && run.cnames.empty())
    AddConfigListing(calls, targets);
  targets.listings = OncePerFile(calls, WithoutBackups(calls, targets.listings, targets.warnings));
  return targets;
}

std::optional<std::string> WhyNotAListing(const ListingTarget& target) {
  if (target.kind == FileKind::Directory) return std::strerror(EISDIR);
  if (target.kind == FileKind::Other) return "not a regular file";
  return std::nullopt;
}

}  // namespace dabrin
