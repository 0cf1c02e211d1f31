/*
 * Checks that a needed file is there before the run goes on, and takes the listing path from the
 * configuration file's first line.
 */
#include "run/config.h"

#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "listing/line_reader.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

// Enough for any path in one read; longer first lines still come whole.
constexpr std::size_t kConfigBufferSize = 4096;

}  // namespace

bool RequireFile(FileOperations& files, const std::string& name, Screen& screen) {
  if (files.FileIsPresent(name)) return true;
  ShowMissingFile(screen, name);
  return false;
}

std::string ReadListingPath(FileCalls& calls, const std::string& config_name) {
  ConfigFile config(calls, config_name);
  LineReader reader(config, kConfigBufferSize);
  if (!reader.HasFurtherLine()) {
    throw FileError(kCodeInputPastEndOfFile, "reading " + config_name);
  }
  // The line becomes a string of its own here, so it no longer depends on the reader once the file
  // is closed.
  std::string listing_path(reader.ReadLine());
  config.Close();
  return listing_path;
}

}  // namespace dabrin
