#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace dabrin {

// Codes of keys without a character: minus the key's PC scan code, as the
// PC keyboard service reports them.
enum class KeyCode : int {
  kUnknown = -1,  // an escape sequence that names no key we know
  kCtrlAt = -3,   // Ctrl-@ (Ctrl-Space), which sends the byte 0
  kF1 = -59,
  kF2 = -60,
  kF3 = -61,
  kF4 = -62,
  kF5 = -63,
  kF6 = -64,
  kF7 = -65,
  kF8 = -66,
  kF9 = -67,
  kF10 = -68,
  kHome = -71,
  kUp = -72,
  kPageUp = -73,
  kLeft = -75,
  kRight = -77,
  kEnd = -79,
  kDown = -80,
  kPageDown = -81,
  kInsert = -82,
  kDelete = -83,
  kF11 = -133,
  kF12 = -134,
};

constexpr int Code(KeyCode key) {
  return static_cast<int>(key);
}

inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;

// How far apart the bytes of an escape sequence (or an Esc and the key typed
// with Alt) may arrive: over a slow link a sequence comes in pieces. An Esc
// with nothing after it for longer is the Esc key itself; nothing in the
// dialogue needs it sooner.
inline constexpr std::chrono::milliseconds kEscapeWait{250};

// Turns the bytes a terminal sends into key codes. It reads nothing itself:
// the caller feeds it bytes with the time they arrived and asks for keys with
// the current time, so a lone Esc against an escape sequence depends only on
// the times given. Times are counted from any fixed origin.
class KeyDecoder {
 public:
  // Adds bytes read from the terminal.
  void Feed(std::string_view bytes, std::chrono::milliseconds now);
  // The next complete key, if any by `now`: an escape sequence gives one
  // negative code, and so does an Esc followed by a byte that begins no
  // sequence (Alt and that key: minus its PC scan code, Alt+X -45); carriage
  // return and line feed give 13 (a line feed right after a carriage return
  // gives nothing), a UTF-8 character gives its code-page-437 byte or
  // nothing, any other byte itself.
  std::optional<int> Next(std::chrono::milliseconds now);
  // When the bytes held back (an Esc, part of a sequence or of a character)
  // will be decided even if nothing more arrives; empty when none are held.
  // Meaningful once Next has returned nothing.
  std::optional<std::chrono::milliseconds> Deadline() const;
  // True while bytes are held back.
  bool Holding() const { return !pending_.empty(); }
  // Forgets every byte held back.
  void Clear();

 private:
  struct Step {
    std::size_t consumed = 0;  // 0: wait for more bytes
    std::optional<int> key;
  };
  std::optional<int> DecodePending(bool timed_out);
  Step DecodeFront(bool timed_out) const;
  Step DecodeEscape(bool timed_out) const;
  Step DecodeCsi(bool timed_out) const;
  Step DecodeSs3(bool timed_out) const;
  Step DecodeUtf8(std::size_t start, bool timed_out) const;
  bool TimedOut(std::chrono::milliseconds now) const;

  std::deque<int> decided_;  // keys decoded from bytes held back before a pause
  std::string pending_;
  std::chrono::milliseconds last_feed_{0};
  bool after_carriage_return_ = false;
};

}  // namespace dabrin
