/*
 * Keeps a run's identity and its swap as text in extended attributes of a backup. Readers return
 * nothing, without an error, when the attribute cannot be read or its text is not accepted.
 */
#include "run/update/run_record.h"

#include <sstream>

#include "run/command/run_identity.h"

namespace dabrin {

int RecordRun(FileCalls& calls, const std::string& name, const std::string& identity) {
  return calls.SetAttribute(name, kRunAttribute, identity);
}

// A value that is no identity (set by hand, or cut short) is no record.
std::optional<std::string> RecordedRun(FileCalls& calls, const std::string& name) {
  std::string value;
  if (calls.GetAttribute(name, kRunAttribute, value) != 0 || !IsRunIdentity(value))
    return std::nullopt;
  return value;
}

int RecordSwap(FileCalls& calls, const std::string& name, const SwapRecord& swap) {
  std::ostringstream value;
  value << swap.size << ' ' << swap.device << ' ' << swap.inode;
  // Size 500, device 8 and inode 77 give "500 8 77"; adding up to 620 at offset 900 gives "500 8
  // 77 900 620".
  if (swap.adding()) value << ' ' << swap.adding_at << ' ' << swap.adding_to;
  return calls.SetAttribute(name, kSwapAttribute, value.str());
}

// Three numbers, or five while adding; anything else is no record.
std::optional<SwapRecord> RecordedSwap(FileCalls& calls, const std::string& name) {
  std::string value;
  if (calls.GetAttribute(name, kSwapAttribute, value) != 0) return std::nullopt;
  std::istringstream fields(value);
  SwapRecord swap;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (!(fields >> swap.size >> device >> inode)) return std::nullopt;
  swap.device = static_cast<dev_t>(device);
  swap.inode = static_cast<ino_t>(inode);
  if (fields >> swap.adding_at) {
    if (!(fields >> swap.adding_to) || !swap.adding()) return std::nullopt;
  }
  std::string rest;
  // After "500 8 77" the failed read of a fourth number has reached the end; in "500 8 77 x" it
  // stops short of it, and the value is refused.
  if (!fields.eof() || fields >> rest) return std::nullopt;
  return swap;
}

}  // namespace dabrin
