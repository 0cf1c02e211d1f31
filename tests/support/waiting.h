#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dabrin {

// A test waits for a state that the program is known to reach, never for a
// guessed time. The limit only stops a run that hangs, so it is long: the
// tests share the machine with each other and with whatever else runs.
inline constexpr std::chrono::seconds kHangGuard{60};

// Polls `ready` until it holds; false when it still does not after `limit`.
inline bool WaitFor(const std::function<bool()>& ready,
                    std::chrono::milliseconds limit = kHangGuard) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dabrin
