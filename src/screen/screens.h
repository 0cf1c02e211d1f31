#pragma once

#include <cstdint>
#include <string_view>

#include "listing/listing_pass.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

void ShowSplash(Screen& screen);
void ShowTitle(Screen& screen);
void ShowDaysPrompt(Screen& screen, std::string_view today, std::string_view example_cutoff);
void ShowZeroDaysExit(Screen& screen);
void ShowStatusPanel(Screen& screen, std::string_view listing_path, std::string_view search_date);
void ShowCounter(Screen& screen, Counter counter, std::int64_t value);
void ShowRetryPanel(Screen& screen, std::string_view listing_path);
void ShowRetryCount(Screen& screen, int seconds_left);
void ShowRenameFailed(Screen& screen, std::string_view listing_path);
void ShowFinalScreen(Screen& screen, std::int64_t date_changes);
void ShowMissingFile(Screen& screen, std::string_view file_name);

// The status panel's counters, live while the listing pass runs.
class StatusPanelCounters : public CounterDisplay {
 public:
  StatusPanelCounters(Screen& screen, Console& console) : screen_(screen), console_(console) {}
  void ShowCounter(Counter counter, std::int64_t value) override;

 private:
  Screen& screen_;
  Console& console_;
};

}  // namespace dabrin
