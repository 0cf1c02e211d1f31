/*
 * Looks for a needed file and shows a screen when it is absent; nothing is thrown, so callers must
 * heed the result.
 */
#include "run/dialogue/required_file.h"

#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "listing/line_reader.h"
#include "screen/screens.h"

namespace dabrin {
bool RequireFile(FileOperations& files, const std::string& name, Screen& screen) {
  if (files.FileIsPresent(name)) return true;
  ShowMissingFile(screen, name);
  return false;
}

}  // namespace dabrin
