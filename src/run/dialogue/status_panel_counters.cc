/*
 * Keeps the latest value of each pass counter and draws it on the status panel only when the
 * console says a frame is due. ShowCounter marks the field as changed, DrawChanged paints the
 * marked fields, and PassEnded paints whatever the last frame left over.
 */
#include "run/dialogue/status_panel_counters.h"

#include "screen/screens.h"

namespace dabrin {
namespace {

struct CounterOnPanel {
  Counter counter;
  PanelCounter shown_as;
};
constexpr std::array<CounterOnPanel, 3> kCountersOnPanel = {{
    {Counter::LinesRead, PanelCounter::ProcessingLine},
    {Counter::ZipEntries, PanelCounter::ZipFilesFound},
    {Counter::DateChanges, PanelCounter::DateChanges},
}};

constexpr std::size_t IndexOf(Counter counter) {
  return static_cast<std::size_t>(counter);
}

constexpr bool InTheOrderOfCounter() {
  for (std::size_t i = 0; i < kCountersOnPanel.size(); ++i) {
    if (IndexOf(kCountersOnPanel[i].counter) != i) return false;
  }
  return true;
}
// Draw uses the counter's own number as the index into the table, so a row out of order would show
// a value in another counter's place.
static_assert(InTheOrderOfCounter());

}  // namespace

void StatusPanelCounters::ShowCounter(Counter counter, std::int64_t value) {
  fields_[IndexOf(counter)] = {value, true};
  last_changed_ = counter;
  // A value not drawn now stays marked, and a later one for the same counter replaces it.
  if (!console_.FrameDue()) return;
  DrawChanged();
  console_.Update();
}

void StatusPanelCounters::PassEnded() {
  DrawChanged();
}

// The counter that changed last is drawn last, so that the cursor and the
// colours are left as drawing every change would have left them.
void StatusPanelCounters::DrawChanged() {
  for (const CounterOnPanel& shown : kCountersOnPanel) {
    if (shown.counter != last_changed_) Draw(shown.counter);
  }
  Draw(last_changed_);
}

void StatusPanelCounters::Draw(Counter counter) {
  Field& field = fields_[IndexOf(counter)];
  if (field.changed) {
    dabrin::ShowCounter(screen_, kCountersOnPanel[IndexOf(counter)].shown_as, field.value);
  }
  field.changed = false;
}

}  // namespace dabrin
