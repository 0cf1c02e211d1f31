#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "files/file_calls.h"
#include "run/host/run_host.h"
#include "run/update/stop_checked.h"
#include "terminal/signals.h"

namespace dabrin {

// Where a replacement becomes final. Signals that stop the run are held back
// from Close to Open, so that a stop comes either before the rename, and the
// listing stays as it was, or after it, and the run finishes.
class CommitGate {
 public:
  virtual ~CommitGate() = default;
  // Holds back the signals that stop the run; throws SignalStop, holding
  // nothing back, when one has arrived already.
  virtual void Close() = 0;
  virtual void Open() = 0;
  // The work file has just become the listing, in place of the previous
  // listing `previous`, open as `previous_fd` with its locks; where
  // `exchanged`, the work file's name now leads to the previous listing.
  // True when the gate took the descriptor, and with it the care of that
  // name; else the replacement gives both up.
  virtual bool Replaced(int /*previous_fd*/, const FileIdentity& /*previous*/, bool /*exchanged*/) {
    return false;
  }
  // Throws SignalStop when a stop has arrived: asked during the long steps
  // before the rename (a copy of the listing).
  virtual void ThrowIfStopped() {}
};

// The stop signals held back across the renames of a board's group: held at
// the first rename and let through at the next look for a stop, which every
// step that may last asks first (a pass, a copy, a wait), and at the latest
// after kLongestHold, so that a stop is answered as soon as the quick steps
// of the renames are done. Its looks for a stop are the run's.
class GroupStops : public ForwardingHost {
 public:
  static constexpr auto kLongestHold = std::chrono::milliseconds(20);

  explicit GroupStops(RunHost& waits) : ForwardingHost(waits) {}

  // For a rename: holds the signals back unless they are already, and not
  // for too long; throws SignalStop, holding nothing back, when a stop has
  // arrived already.
  void HoldForRename();

  void ThrowIfStopped() override {
    held_.Release();
    inner().ThrowIfStopped();
  }
  void Sleep(std::chrono::milliseconds duration) override {
    held_.Release();
    inner().Sleep(duration);
  }

 private:
  HeldStopSignals held_;
  std::chrono::steady_clock::time_point held_since_;
};

// Holds back the stop signals around the rename that replaces a listing; a
// stop that came before is reported by `check`. Once the work file has become
// the listing, `keep_previous` (where given) takes the previous listing's
// descriptor, open with its locks, so that the run holds it (and the work
// file's name that leads to it after an exchange) until it is done with the
// listing. With `group`, the signals stay held back after the rename, for the
// renames of the rest of the group.
class SignalCommitGate : public CommitGate {
 public:
  using KeepPrevious = std::function<void(int fd, const FileIdentity& previous, bool exchanged)>;

  SignalCommitGate(StopCheck check, KeepPrevious keep_previous, GroupStops* group = nullptr)
      : check_(std::move(check)), keep_previous_(std::move(keep_previous)), group_(group) {}
  void Close() override;
  void Open() override;
  void ThrowIfStopped() override { check_(); }
  bool Replaced(int previous_fd, const FileIdentity& previous, bool exchanged) override {
    if (!keep_previous_) return false;
    keep_previous_(previous_fd, previous, exchanged);
    return true;
  }

 private:
  StopCheck check_;
  KeepPrevious keep_previous_;
  GroupStops* group_;
  HeldStopSignals held_;
};

}  // namespace dabrin
