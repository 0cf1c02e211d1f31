#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "terminal/signal_stop.h"

namespace dabrin {

// Thrown when a listing is not to be updated as it stands: the message says
// why, naming it ("no backup DIR1.BAK to put back").
class UpdateRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an update refuses a listing for whose line `line` (from 1) ends in an
// LF alone, as a Unix editor writes it: read by the listing's line rules, it
// would be joined to the line after it.
inline std::string LineFeedRefusal(std::int64_t line) {
  return "line " + std::to_string(line) +
         " ends in LF only; PCBoard listings end in CR LF (convert it with unix2dos, from the "
         "dos2unix package)";
}

// What a step of a listing's update that failed says to the sysop, in both
// runs: "Another run of Dabrin is updating DIR1", "Disk full while writing
// DIR1.###". Refused: the listing was refused as it stands, the text saying
// why without naming it. OutOfMemory and Bug are no failures of the update's
// own, which each run words in its own terms ("Out of memory", or the
// error's text).
struct UpdateFailure {
  enum class Kind { Own, Refused, OutOfMemory, Bug };
  std::string text;
  Kind kind = Kind::Own;
};

// Any failure of a listing's step but a stop (RunStop), which is passed on.
UpdateFailure FailureOf(const std::exception_ptr& failure, const std::string& shown);

// Runs one step of the listing `shown`; its failure, if it failed. A stop
// passes on.
template <typename Step>
std::optional<UpdateFailure> Guarded(const std::string& shown, Step step) {
  try {
    step();
    return std::nullopt;
  } catch (const RunStop&) {
    throw;
  } catch (...) {
    return FailureOf(std::current_exception(), shown);
  }
}

}  // namespace dabrin
