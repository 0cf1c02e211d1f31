/*
 * Settles which file in the current directory is the configuration file, then reads the listing
 * path from its first line. The two steps share only the name, which may belong to no file.
 */
#include "files/config_file.h"

#include <algorithm>
#include <string_view>

#include "files/current_directory.h"
#include "files/file_error.h"
#include "files/listing_files.h"
#include "listing/line_reader.h"
#include "listing/listing_text.h"

namespace dabrin {
namespace {

constexpr std::string_view kConfigName = "dabrin.cfg";
// Enough for any path in one read; longer first lines still come whole.
constexpr std::size_t kConfigBufferSize = 4096;

}  // namespace

std::string FindConfigFile(FileCalls& calls) {
  const std::string exact(kConfigName);
  FileStatus status;
  // Tested by itself first, so the directory is listed only when this name does not lead to a
  // regular file.
  if (calls.Status(exact, true, status) == 0 && status.kind == FileKind::Regular) return exact;
  auto files = FilesInCurrentDirectory(
      calls, [](std::string_view name) { return EqualIgnoringCase(name, kConfigName); });
  if (files.empty()) return exact;
  // A directory lists its entries in no set order, so the smallest name wins: DABRIN.CFG before
  // Dabrin.cfg.
  return std::min_element(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; })
      ->first;
}

std::string ReadListingPath(FileCalls& calls, const std::string& config_name) {
  ConfigFile config(calls, config_name);
  LineReader reader(config, kConfigBufferSize);
  if (!reader.HasFurtherLine()) {
    throw FileError(kCodeInputPastEndOfFile, "reading " + config_name);
  }
  std::string listing_path(reader.ReadLine());
  config.Close();
  return listing_path;
}

}  // namespace dabrin
