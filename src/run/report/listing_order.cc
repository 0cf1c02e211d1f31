#include "run/report/listing_order.h"

#include <algorithm>

#include "run/report/shell_quoting.h"

namespace dabrin {

void ListingOrder::Count(const std::vector<std::string>& listings) {
  for (const std::string& listing : listings)
    listings_.emplace_back(listing, false);
}

// The lines of the listings settled so far go first: those of the listing
// that settled them last have all been written by now.
void ListingOrder::Ends(const std::string& shown) {
  WriteHeld(settled_);
  const auto listing = std::find_if(listings_.begin(), listings_.end(), [&](const auto& entry) {
    return !entry.second && entry.first == shown;
  });
  current_ = kNoListing;
  if (listing == listings_.end()) return;
  listing->second = true;
  current_ = static_cast<std::size_t>(listing - listings_.begin());
  while (settled_ < listings_.size() && listings_[settled_].second)
    ++settled_;
}

void ListingOrder::Put(TextOutput* out, const std::string& line) {
  if (holding()) {
    held_.push_back({current_, out, line});
    return;
  }
  write_(out, line);
}

// Each listing not done gets its line in its place among the held ones.
void ListingOrder::NotEnded(TextOutput* out, const std::string& line) {
  for (std::size_t listing = 0; listing < listings_.size(); ++listing) {
    if (!listings_[listing].second)
      held_.push_back({listing, out, ShellQuoted(listings_[listing].first) + line});
  }
  Flush();
}

void ListingOrder::Flush() {
  WriteHeld(listings_.size());
  current_ = kNoListing;
}

// The lines held for the listings before `before`, by listing, each
// listing's in the order they came.
void ListingOrder::WriteHeld(std::size_t before) {
  const auto due = [&](const HeldLine& held) { return held.listing < before; };
  const auto first_kept = std::stable_partition(held_.begin(), held_.end(), due);
  std::stable_sort(held_.begin(), first_kept,
                   [](const HeldLine& a, const HeldLine& b) { return a.listing < b.listing; });
  for (auto held = held_.begin(); held != first_kept; ++held)
    write_(held->out, held->line);
  held_.erase(held_.begin(), first_kept);
}

}  // namespace dabrin
