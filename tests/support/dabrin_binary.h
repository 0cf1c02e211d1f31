#pragma once

#include <string>

namespace dabrin {

// The dabrin binary under test: the test binaries that run it define
// DABRIN_BINARY.
inline const std::string kDabrin = DABRIN_BINARY;

}  // namespace dabrin
