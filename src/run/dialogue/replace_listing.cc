#include "run/dialogue/replace_listing.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "run/update/replacement_batch.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

constexpr int kRetrySeconds = 9;
// A writer that waited for the listing's lock is given a countdown's time.
constexpr int kLateWriterSeconds = 9;

enum class Countdown { Retry, GiveUp };

// A key that ends a second's wait gives up; one that arrives just after the
// first key test starts a new attempt at once.
Countdown CountDown(Screen& screen, Console& console, const std::string& shown_path) {
  ShowRetryPanel(screen, shown_path);
  for (int seconds_left = kRetrySeconds;;) {
    ShowRetryCount(screen, seconds_left);
    console.WaitOneSecond();
    --seconds_left;
    if (console.KeyTest()) return Countdown::GiveUp;
    if (seconds_left == 0 || console.KeyTest()) return Countdown::Retry;
  }
}

// What became of the one listing of the batch.
class OneListing : public BatchReport {
 public:
  void Replaced(ReplacedListing& listing, const std::vector<OtherName>&) override {
    replacement_.counters = listing.counters();
  }
  void Unchanged(const PassedListing& listing) override {
    replacement_.counters = listing.counters();
  }
  void Failed(const std::string&, const UpdateFailure& failure, const ReplacementNames&) override {
    replacement_.end = Replacement::End::Failed;
    replacement_.failure = failure;
  }
  const Replacement& replacement() const { return replacement_; }

 private:
  Replacement replacement_;
};

}  // namespace

Replacement ReplaceListing(FileCalls& calls, PassedListing listing, Screen& screen,
                           Console& console) {
  OneListing one;
  ReplacementBatch batch(
      calls,
      {[&console] { console.ThrowIfStopped(); },
       {[&console] { console.WaitOneSecond(); }, kLateWriterSeconds, 1, kLateWriterSeconds},
       nullptr,
       false,
       [] { std::this_thread::sleep_for(std::chrono::seconds(1)); }},
      one);
  std::vector<PassedListing> listings;
  listings.push_back(std::move(listing));
  for (;;) {
    std::vector<NotReplaced> left = batch.Replace(std::move(listings));
    if (left.empty()) return one.replacement();
    NotReplaced& held = left.front();
    if (held.outcome != UpdateOutcome::Held ||
        CountDown(screen, console, held.listing.shown()) == Countdown::GiveUp) {
      ShowRenameFailed(screen, held.listing.shown());
      return {Replacement::End::GivenUp, {}, {}};
    }
    listings.clear();
    listings.push_back(std::move(held.listing));
  }
}

}  // namespace dabrin
