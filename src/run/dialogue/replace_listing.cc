#include "run/dialogue/replace_listing.h"

#include "screen/screens.h"

namespace dabrin {
namespace {

constexpr int kRetrySeconds = 9;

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

}  // namespace

bool ReplaceListing(ListingUpdate& update, Screen& screen, Console& console) {
  for (;;) {
    const UpdateOutcome outcome = update.Attempt();
    if (outcome == UpdateOutcome::Replaced || outcome == UpdateOutcome::Unchanged) return true;
    if (outcome != UpdateOutcome::Held ||
        CountDown(screen, console, update.shown()) == Countdown::GiveUp) {
      ShowRenameFailed(screen, update.shown());
      return false;
    }
  }
}

}  // namespace dabrin
