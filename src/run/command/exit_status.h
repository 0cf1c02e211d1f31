#pragma once

namespace dabrin {

// The exit statuses of a run.
inline constexpr int kExitDone = 0;
// A listing was not replaced (or a check found something): the screen or the
// log says why.
inline constexpr int kExitStopped = 1;
inline constexpr int kExitUsage = 2;
// 128 + the number of the signal that ended the run.
inline constexpr int kExitSignalBase = 128;

}  // namespace dabrin
