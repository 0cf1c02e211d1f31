#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_session.h"
#include "support/scratch_files.h"

namespace dabrin {

// The library that tests of the real binary load into dabrin (LD_PRELOAD) to
// slow its file calls, make one fail or stop it at one; slow_file_calls.c
// tells how each works.
extern const std::string kFileCallLibrary;

// Where a run stops until the test lets it go: before or after the n-th call
// `call` (flock, write, rename, link, fsync...) on a file whose name ends in
// `file_suffix`.
enum class PauseWhen { Before, After };
struct PausePoint {
  PauseWhen when = PauseWhen::Before;
  std::string call;
  std::string file_suffix;
  int n = 1;
  // "before flock 1 of *.###", for failure messages.
  std::string Describe() const;
};

inline PausePoint PauseBefore(std::string call, std::string file_suffix, int n = 1) {
  return {PauseWhen::Before, std::move(call), std::move(file_suffix), n};
}

inline PausePoint PauseAfter(std::string call, std::string file_suffix, int n = 1) {
  return {PauseWhen::After, std::move(call), std::move(file_suffix), n};
}

// What a run's file calls are made to do; nothing by default.
struct FileCallSettings {
  // More than 0: every file call of the run is slowed by this much.
  long slow_call_microseconds = 0;
  // A signal during a slowed call interrupts it, as on a network file system.
  bool interruptible_calls = false;
  // "name:errno:n": the n-th call of that name fails; "name:errno:n:suffix":
  // the n-th of those on a file whose name ends in `suffix`. Up to four,
  // separated by commas, each counting its own calls.
  std::string failing_call;
  // Where the run stops: a CallPause's Setting().
  std::string pause;
  // The file system cannot exchange two names: the work file is renamed
  // over the listing and its name claimed again.
  bool exchange_refused = false;
};

// The environment entries ("NAME=value") that load the library with these
// settings, with ASAN_OPTIONS as AsanOptionsForPreload gives it; only the
// latter when nothing is asked of the library.
std::vector<std::string> FileCallEnvironment(const FileCallSettings& settings, bool traced = false);

// The ASAN_OPTIONS entry for a run that preloads a library: the options the
// tests were given, and no check of the library's order (a sanitized build
// would refuse one loaded before its runtime); under a tracer such as strace
// no LeakSanitizer either, as it cannot work there.
std::string AsanOptionsForPreload(bool traced = false);

// Adds "NAME=value" entries to a pseudo-terminal's environment.
void AddEnvironment(PtyOptions& options, const std::vector<std::string>& entries);

// One run's stop at a pause point: the run comes to it and waits; the test
// does what it must while the run stands there, then opens the gate. The
// gate opens at the latest when this object goes, so that a run never waits
// for a test that has ended.
class CallPause {
 public:
  explicit CallPause(PausePoint point);
  ~CallPause();
  CallPause(const CallPause&) = delete;
  CallPause& operator=(const CallPause&) = delete;

  // For FileCallSettings::pause.
  std::string Setting() const;
  // Succeeds once the run stands at the point; fails when `ended` holds
  // first (the run never came there) or after the hang guard.
  ::testing::AssertionResult WaitUntilReached(const std::function<bool()>& ended) const;
  bool Reached() const;
  // Lets the run go on.
  void Open() const;

 private:
  PausePoint point_;
  ScopedTempDir gate_;
};

}  // namespace dabrin
