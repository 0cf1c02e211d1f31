/*
 * Passes a test's wishes about a run's file calls to the preloaded library as environment entries,
 * and holds or releases that run through files in a scratch directory. FileCallEnvironment builds
 * the entries and AddEnvironment puts them into a PtyOptions. CallPause names its gate directory
 * in Setting(), polls there for "arrived", and creates "go" to open the gate.
 */
#include "support/file_call_library.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/waiting.h"

namespace dabrin {

const std::string kFileCallLibrary = DABRIN_FILE_CALL_LIBRARY;

namespace fs = std::filesystem;

std::string PausePoint::Describe() const {
  return std::string(when == PauseWhen::Before ? "before " : "after ") + call + " " +
         std::to_string(n) + " of *" + file_suffix;
}

std::string AsanOptionsForPreload(bool traced) {
  const char* given = std::getenv("ASAN_OPTIONS");
  // The given options come first because the sanitizer lets the later of two settings win:
  // "detect_leaks=1" under a tracer becomes
  // "detect_leaks=1:verify_asan_link_order=0:detect_leaks=0".
  std::string options = given != nullptr && given[0] != '\0' ? std::string(given) + ":" : "";
  options += "verify_asan_link_order=0";
  if (traced) options += ":detect_leaks=0";
  return "ASAN_OPTIONS=" + options;
}

std::vector<std::string> FileCallEnvironment(const FileCallSettings& settings, bool traced) {
  std::vector<std::string> entries;
  // interruptible_calls alone does not load the library, as it only qualifies slowed calls.
  if (settings.slow_call_microseconds > 0 || !settings.failing_call.empty() ||
      !settings.pause.empty() || settings.exchange_refused) {
    entries = {
        "LD_PRELOAD=" + kFileCallLibrary,
        "DABRIN_SLOW_CALL_US=" + std::to_string(settings.slow_call_microseconds),
        std::string("DABRIN_INTERRUPTIBLE_CALLS=") + (settings.interruptible_calls ? "1" : "0"),
        "DABRIN_FAIL_CALL=" + settings.failing_call,
        "DABRIN_PAUSE_CALL=" + settings.pause,
        std::string("DABRIN_REFUSE_EXCHANGE=") + (settings.exchange_refused ? "1" : "0")};
  }
  entries.push_back(AsanOptionsForPreload(traced));
  return entries;
}

void AddEnvironment(PtyOptions& options, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    // Only the first '=' splits, so "ASAN_OPTIONS=detect_leaks=0" keeps "detect_leaks=0" as its
    // value. Each entry must contain one.
    const std::size_t equals = entry.find('=');
    options.set_env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
}

// The gate may be reached by a run of another user, such as nobody.
CallPause::CallPause(PausePoint point) : point_(std::move(point)) {
  fs::permissions(gate_.path(), fs::perms::all);
}

CallPause::~CallPause() {
  Open();
}

std::string CallPause::Setting() const {
  return std::string(point_.when == PauseWhen::Before ? "before" : "after") + ":" + point_.call +
         ":" + point_.file_suffix + ":" + std::to_string(point_.n) + ":" + gate_.path().string();
}

bool CallPause::Reached() const {
  return fs::exists(gate_ / "arrived");
}

::testing::AssertionResult CallPause::WaitUntilReached(const std::function<bool()>& ended) const {
  bool run_ended = false;
  // Both outcomes end the wait with true, so run_ended tells them apart. Arrival is tested first
  // and wins over an end seen in the same round.
  const bool reached = WaitFor([&] {
    if (Reached()) return true;
    run_ended = ended();
    return run_ended;
  });
  if (reached && !run_ended) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the run " << (run_ended ? "ended" : "was still going after the hang guard")
         << " without stopping " << point_.Describe();
}

// Never throws: it also runs as the object goes.
void CallPause::Open() const {
  // Opening twice is harmless, as when the destructor follows an explicit Open().
  std::FILE* go = std::fopen((gate_ / "go").c_str(), "w");
  if (go != nullptr) std::fclose(go);
}

}  // namespace dabrin
