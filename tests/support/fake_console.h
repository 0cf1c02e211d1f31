#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"
#include "screen/screen.h"
#include "terminal/signal_stop.h"

namespace dabrin {

// A keyboard and a clock played from a script, for every test that runs the
// dialogue without a terminal. Typed keys feed the key waits and the line
// input; when they run out the input has ended. The countdown's
// seconds are counted, and keys can be made to arrive during a given second
// (the first second is 1) or just after its first key test.
class FakeConsole : public Console {
 public:
  explicit FakeConsole(const Screen& screen) : screen_(screen) {}
  // Key codes typed in advance, negative codes for keys without a character.
  FakeConsole(const Screen& screen, const std::vector<int>& keys)
      : screen_(screen), typed_(keys.begin(), keys.end()) {}

  void Type(std::string_view keys) {
    for (char key : keys)
      typed_.push_back(static_cast<unsigned char>(key));
  }
  void KeyDuringSecond(int second) { ++keys_during_second_[second]; }
  void KeyAfterFirstTestOfSecond(int second) { keys_after_first_test_.insert(second); }
  // A key already waiting before the countdown began.
  void KeyWaiting() { ++waiting_keys_; }
  // Runs at the start of every second, e.g. to release a lock.
  void OnSecond(std::function<void(int)> action) { on_second_ = std::move(action); }
  // Throws SignalStop at the start of the given second.
  void SignalDuringSecond(int second, int signal_number) {
    signal_second_ = second;
    signal_number_ = signal_number;
  }

  int AwaitKeystroke() override {
    if (keystroke_waits_ == 0) first_keystroke_screen_ = ScreenText();
    ++keystroke_waits_;
    return NextTypedKey();
  }
  int ReadKey() override {
    if (!days_question_seen_) days_question_screen_ = ScreenText();
    days_question_seen_ = true;
    return NextTypedKey();
  }
  bool KeyTest() override {
    ++tests_this_second_;
    const bool found = waiting_keys_ > 0;
    if (found) --waiting_keys_;
    if (tests_this_second_ == 1 && keys_after_first_test_.count(seconds_)) ++waiting_keys_;
    return found;
  }
  void WaitOneSecond() override {
    ++seconds_;
    tests_this_second_ = 0;
    if (seconds_ == signal_second_) throw SignalStop(signal_number_);
    if (on_second_) on_second_(seconds_);
    counts_shown_.push_back(screen_.RowText(22));
    last_countdown_screen_ = ScreenText();
    waiting_keys_ += keys_during_second_[seconds_];
  }
  void Beep() override { ++beeps_; }
  void Update() override {
    ++updates_;
    last_update_screen_ = ScreenText();
  }
  bool FrameDue() override { return !frames_held_; }
  // While held, no frame is due, as between the frames of a real terminal.
  void HoldFrames(bool held) { frames_held_ = held; }

  // The countdown digit shown during each second, read from the retry panel.
  std::vector<int> CountsShown() const {
    std::vector<int> counts;
    for (const std::string& row : counts_shown_) {
      counts.push_back(row.size() > 42 ? row[42] - '0' : -1);
    }
    return counts;
  }
  int seconds() const { return seconds_; }
  int keystroke_waits() const { return keystroke_waits_; }
  int beeps() const { return beeps_; }
  int updates() const { return updates_; }
  bool typed_keys_left() const { return !typed_.empty(); }
  // The screen as the first wait for a keystroke showed it.
  const std::string& first_keystroke_screen() const { return first_keystroke_screen_; }
  const std::string& days_question_screen() const { return days_question_screen_; }
  const std::string& last_update_screen() const { return last_update_screen_; }
  const std::string& last_countdown_screen() const { return last_countdown_screen_; }

 private:
  int NextTypedKey() {
    if (typed_.empty()) throw InputEnded();
    const int key = typed_.front();
    typed_.pop_front();
    return key;
  }
  std::string ScreenText() const {
    std::string text;
    for (int row = 1; row <= kScreenRows; ++row)
      text += screen_.RowText(row) + "\n";
    return text;
  }

  const Screen& screen_;
  std::deque<int> typed_;
  std::map<int, int> keys_during_second_;
  std::set<int> keys_after_first_test_;
  std::function<void(int)> on_second_;
  int signal_second_ = 0;
  int signal_number_ = 0;
  int waiting_keys_ = 0;
  int seconds_ = 0;
  int tests_this_second_ = 0;
  int keystroke_waits_ = 0;
  int beeps_ = 0;
  int updates_ = 0;
  bool frames_held_ = false;
  bool days_question_seen_ = false;
  std::string first_keystroke_screen_;
  std::string days_question_screen_;
  std::string last_update_screen_;
  std::string last_countdown_screen_;
  std::vector<std::string> counts_shown_;
};

}  // namespace dabrin
