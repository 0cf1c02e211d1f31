#pragma once

#include <string>

#include "files/guarded_ops.h"
#include "screen/screen.h"

namespace dabrin {

// True when `name` is present as a file. Otherwise shows the missing-file
// screen naming it exactly as given and returns false: the run then ends.
bool RequireFile(FileOperations& files, const std::string& name, Screen& screen);

}  // namespace dabrin
