/*
 * Picks regular files of the current directory by a test on their names, and deletes the leftovers
 * among them. The deletion gathers its whole list before the first unlink, so the directory does
 * not change while it is read. Failures are not reported: a name whose status or deletion fails is
 * just absent from the result.
 */
#include "files/current_directory.h"

#include <algorithm>

#include "listing/listing_text.h"

namespace dabrin {
namespace {

constexpr std::string_view kAtSignEnding = ".@@@";
// PCBoard's own conference file, never a leftover.
constexpr std::string_view kConferenceFile = "CNAMES.@@@";

bool EndsWith(std::string_view text, std::string_view ending) {
  // Without the size test the subtraction would wrap around for a short text and substr would
  // throw.
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

}  // namespace

std::vector<std::pair<std::string, FileIdentity>> FilesInCurrentDirectory(
    FileCalls& calls, const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::pair<std::string, FileIdentity>> files;
  std::vector<std::string> names;
  if (calls.ListDirectory(".", names) != 0) return files;
  for (const std::string& name : names) {
    FileStatus status;
    if (wanted(std::string_view(name)) && calls.Status(name, true, status) == 0 &&
        status.kind == FileKind::Regular)
      files.emplace_back(name, status.identity);
  }
  return files;
}

std::vector<std::string> DeleteAtSignFiles(FileCalls& calls,
                                           const std::vector<FileIdentity>& spared) {
  std::vector<std::string> deleted;
  const auto files = FilesInCurrentDirectory(calls, [](std::string_view name) {
    return EndsWith(name, kAtSignEnding) && !EqualIgnoringCase(name, kConferenceFile);
  });
  for (const auto& [name, identity] : files) {
    // Compared by identity, so a spared file is also kept under a second name.
    const bool keep = std::any_of(spared.begin(), spared.end(), [&](const FileIdentity& file) {
      return file.SameFile(identity);
    });
    if (!keep && calls.Unlink(name) == 0) deleted.push_back(name);
  }
  return deleted;
}

}  // namespace dabrin
