#pragma once

#include <array>
#include <cstdint>

#include "listing/listing_pass.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// The status panel's counters, live while the listing pass runs. A change is
// drawn into the screen when the console is about to show it, and at the end
// of the pass, so that a pass over millions of lines does not print a number
// for every line that nobody would see.
class StatusPanelCounters : public CounterDisplay {
 public:
  StatusPanelCounters(Screen& screen, Console& console) : screen_(screen), console_(console) {}
  void ShowCounter(Counter counter, std::int64_t value) override;
  void PassEnded() override;

 private:
  void DrawChanged();
  void Draw(Counter counter);

  struct Field {
    std::int64_t value = 0;
    bool changed = false;
  };
  Screen& screen_;
  Console& console_;
  std::array<Field, 3> fields_;
  Counter last_changed_ = Counter::LinesRead;
};

}  // namespace dabrin
