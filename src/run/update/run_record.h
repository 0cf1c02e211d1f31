#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/file_calls.h"

namespace dabrin {

// A run that replaces a listing records which run it was on the backup it
// makes: in the extended attribute user.dabrin.run of the previous
// listing's file, set before the swap (on the new backup's name, which is
// that file, or on its copy before the copy takes the name), so that the
// backup holds it from the moment it is the backup, whenever the run is
// killed. A file system that keeps no extended attributes keeps no record:
// such a backup is put back only when its listing is named alone.
inline constexpr char kRunAttribute[] = "user.dabrin.run";

// Records `identity` on the file `name`; 0 or the errno.
int RecordRun(FileCalls& calls, const std::string& name, const std::string& identity);
// The run recorded on the backup `name`; nothing where it has none (or the
// file system keeps none).
std::optional<std::string> RecordedRun(FileCalls& calls, const std::string& name);

// Beside the run, the new backup records the swap: the previous listing's
// size at the swap and the file that takes the listing's place. Whatever the
// backup holds past that size was written into the previous listing after
// the swap, by a writer let in late (or after a run killed before it caught
// the upload), and belongs at the end of the listing while the listing is
// still that file. While such bytes are being added, the record also names
// where in the listing they go and where they end in the backup, so that a
// run killed then is not followed by a second copy of them. "size device
// inode", and "at to" while adding, in decimal.
inline constexpr char kSwapAttribute[] = "user.dabrin.swap";

struct SwapRecord {
  std::uint64_t size = 0;
  // The file that took the listing's place.
  dev_t device = 0;
  ino_t inode = 0;
  // While the backup's bytes [size, adding_to) are added at the listing's
  // offset adding_at; 0 and 0 otherwise.
  std::uint64_t adding_at = 0;
  std::uint64_t adding_to = 0;
  bool adding() const { return adding_to > size; }
  bool Names(const FileIdentity& listing) const {
    return listing.device == device && listing.inode == inode;
  }
};

// Records `swap` on the file `name`; 0 or the errno.
int RecordSwap(FileCalls& calls, const std::string& name, const SwapRecord& swap);
// The swap recorded on the backup `name`; nothing where it has none, or a
// value that is no record.
std::optional<SwapRecord> RecordedSwap(FileCalls& calls, const std::string& name);

}  // namespace dabrin
