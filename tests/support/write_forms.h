#pragma once

#include <cstdint>
#include <limits>

#include "files/work_file.h"

namespace dabrin {

// The work file's two ways of writing: from the pass's own thread, or on a
// thread of its own, here for listings of any size.
enum class WriteForm { Plain, Threaded };

inline const char* WriteFormName(WriteForm form) {
  return form == WriteForm::Plain ? "plain writes" : "writes on a thread";
}

inline constexpr WriteForm kBothWriteForms[] = {WriteForm::Plain, WriteForm::Threaded};

// For as long as it lives, this process's work files are written in `form`.
class WritesIn {
 public:
  explicit WritesIn(WriteForm form)
      : threshold_(form == WriteForm::Threaded ? 0 : std::numeric_limits<std::uint64_t>::max()) {}

 private:
  ThreadedWritesFrom threshold_;
};

}  // namespace dabrin
