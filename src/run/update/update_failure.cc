/*
 * Turns a caught exception into the text and kind of an UpdateFailure. The failure is rethrown so
 * that the catch clauses can sort it by type, first among the update's own errors, then among
 * general ones, so the pointer passed in must hold an exception.
 */
#include "run/update/update_failure.h"

#include <new>

#include "files/file_error.h"
#include "files/work_file_claim.h"

namespace dabrin {
namespace {

// The failure being handled as one of the update's own; nothing for one
// that is not.
std::optional<UpdateFailure> UpdateFailureOf(const std::exception_ptr& failure,
                                             const std::string& shown) {
  try {
    std::rethrow_exception(failure);
  } catch (const WorkFileHeld&) {
    return UpdateFailure{"Another run of Dabrin is updating " + shown};
  } catch (const UpdateRefused& refused) {
    return UpdateFailure{refused.what(), UpdateFailure::Kind::Refused};
  } catch (const LeftByAnotherUser& left) {
    return UpdateFailure{left.what()};
  } catch (const FileError& error) {
    return UpdateFailure{FatalStopText(error)};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

UpdateFailure FailureOf(const std::exception_ptr& failure, const std::string& shown) {
  // Asked first, since an own error derived from std::exception would otherwise be reported below
  // as a bug.
  if (std::optional<UpdateFailure> own = UpdateFailureOf(failure, shown)) return *own;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return {"Out of memory", UpdateFailure::Kind::OutOfMemory};
  } catch (const std::exception& error) {
    return {error.what(), UpdateFailure::Kind::Bug};
  } catch (...) {
    return {"Internal error", UpdateFailure::Kind::Bug};
  }
}

}  // namespace dabrin
