#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run/report/text_output.h"

namespace dabrin {

// The report's lines in the order the listings were named: a listing that
// ends while an earlier one has not yet (it waits in its group, or for a
// held listing) has its lines held back until the earlier ones have ended.
// `write` writes one line for `out` (null: the log alone).
class ListingOrder {
 public:
  using Write = std::function<void(TextOutput* out, const std::string& line)>;
  explicit ListingOrder(Write write) : write_(std::move(write)) {}

  // The run covers these listings (as shown).
  void Count(const std::vector<std::string>& listings);
  std::size_t count() const { return listings_.size(); }
  // The listing `shown` ends: the lines that follow are its own. The lines
  // of the listings settled so far go out first.
  void Ends(const std::string& shown);
  // A line of the listing that ended last, or of none: written, or held.
  void Put(TextOutput* out, const std::string& line);
  // True when lines are being held for the listing that ended last.
  bool holding() const { return current_ != kNoListing && current_ >= settled_; }
  // Each listing not ended gets `line` (its name before it), and every line
  // held goes out.
  void NotEnded(TextOutput* out, const std::string& line);
  // Every line held goes out, in the listings' order.
  void Flush();

 private:
  struct HeldLine {
    std::size_t listing;
    TextOutput* out;
    std::string line;
  };
  static constexpr std::size_t kNoListing = static_cast<std::size_t>(-1);
  void WriteHeld(std::size_t before);

  Write write_;
  // Each listing as shown, and whether it ended.
  std::vector<std::pair<std::string, bool>> listings_;
  // The listing whose lines are being written, and the number of listings
  // from the first that have all ended: a later listing's lines wait.
  std::size_t current_ = kNoListing;
  std::size_t settled_ = 0;
  std::vector<HeldLine> held_;
};

}  // namespace dabrin
