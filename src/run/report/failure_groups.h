#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run/report/text_output.h"

namespace dabrin {

// Listings that failed alike, kAlikeFailures of them or more, are one line.
inline constexpr std::size_t kAlikeFailures = 3;

// The lines of a run's listings on the terminal's outputs, where listings
// fail one after another for one cause (a read-only directory, a full disk):
// of the listings that failed in a row, those that failed alike,
// kAlikeFailures or more, get one line, in the place of the first one's,
// which names the others when they are few and else counts them and names
// the directories they share. Fewer stay a line each. Alike is the same
// system error at the same step, the listing's own names taken out
// (CauseText); any other failure stands alone.
//
// From the first failure that may be one of many, every line waits for
// Release, which comes as soon as a listing does not fail: before the run
// replaces any listing after them, the failures are told, and a standard
// error that cannot be written stops it, as when each is told at once.
class FailureGroups {
 public:
  using Send = std::function<void(TextOutput& out, const std::string& line)>;
  // `each_named` says where each listing of a counted group is named
  // ("-v names each").
  FailureGroups(Send send, std::string each_named)
      : send_(std::move(send)), each_named_(std::move(each_named)) {}

  // A line for `out`: written, or held after a failure.
  void Put(TextOutput& out, const std::string& line);
  bool holding() const { return !held_.empty(); }
  // The listing `shown` failed: `line` is its own line, `cause` its cause
  // (CauseText). A cause that is no system error at a step, or empty, stands
  // alone: what is held by another run or program, or refused for what the
  // listing holds, is the listing's own.
  void Failed(TextOutput& out, const std::string& line, const std::string& shown,
              const std::string& cause);
  // Every line held goes out, in its order, each group's as one line: the
  // failures in a row have ended.
  void Release();

 private:
  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
  struct Group {
    std::string cause;
    std::vector<std::string> listings;
  };
  struct HeldLine {
    TextOutput* out;
    std::string line;
    std::size_t group = kNoGroup;
    bool first = false;
  };
  std::size_t GroupOf(const std::string& cause);
  std::string OthersText(const Group& group) const;

  Send send_;
  std::string each_named_;
  std::vector<Group> groups_;
  std::vector<HeldLine> held_;
};

}  // namespace dabrin
