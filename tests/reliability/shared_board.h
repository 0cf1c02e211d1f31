#pragma once

#include <filesystem>
#include <string>

#include "support/scratch_files.h"
#include "support/test_board.h"

namespace dabrin {

// A file's bytes, or a note that it is missing.
inline std::string ReadOrMissing(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? ReadFileBytes(path)
                                       : "(" + path.filename().string() + " missing)";
}

// True where the host refuses a user a second name of another user's file.
inline bool ProtectedHardLinks() {
  const std::filesystem::path setting = "/proc/sys/fs/protected_hardlinks";
  return std::filesystem::exists(setting) && ReadFileBytes(setting) == "1\n";
}

// Root's listing and its backup `backup_bytes` in a directory that all may
// write: nobody may replace the listing, but under protected hard links not
// give it a second name, so that a run of his copies it to make the backup.
inline void MakeRootsSharedBoard(const TestBoard& board, const std::string& backup_bytes) {
  namespace fs = std::filesystem;
  WriteFileBytes(board.backup(), backup_bytes);
  fs::permissions(board.path(), fs::perms::all);
  const fs::perms readable_by_all = fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read;
  fs::permissions(board.listing(), readable_by_all);
  fs::permissions(board.backup(), readable_by_all);
}

}  // namespace dabrin
