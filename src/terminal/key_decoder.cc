#include "terminal/key_decoder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "terminal/cp437.h"

namespace dabrin {
namespace {

// A sequence longer than this is garbage, not a key.
constexpr std::size_t kLongestSequence = 32;

bool IsParameterByte(char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediateByte(char c) {
  return c >= 0x20 && c <= 0x2F;
}
bool IsFinalByte(char c) {
  return c >= 0x40 && c <= 0x7E;
}
bool IsContinuationByte(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

// Keys named by the final letter of "ESC [ A" or "ESC O A" forms.
struct LetterKeyName {
  char final;
  KeyCode key;
};
constexpr LetterKeyName kLetterKeys[] = {
    {'A', KeyCode::kUp},   {'B', KeyCode::kDown}, {'C', KeyCode::kRight}, {'D', KeyCode::kLeft},
    {'H', KeyCode::kHome}, {'F', KeyCode::kEnd},  {'P', KeyCode::kF1},    {'Q', KeyCode::kF2},
    {'R', KeyCode::kF3},   {'S', KeyCode::kF4},
};

std::optional<int> LetterKey(char final) {
  for (const LetterKeyName& name : kLetterKeys) {
    if (name.final == final) return Code(name.key);
  }
  return std::nullopt;
}

// Keys of the "ESC [ n ~" form (VT220 and the Linux console), by n.
struct TildeKeyName {
  int number;
  KeyCode key;
};
constexpr TildeKeyName kTildeKeys[] = {
    {1, KeyCode::kHome}, {7, KeyCode::kHome}, {2, KeyCode::kInsert}, {3, KeyCode::kDelete},
    {4, KeyCode::kEnd},  {8, KeyCode::kEnd},  {5, KeyCode::kPageUp}, {6, KeyCode::kPageDown},
    {11, KeyCode::kF1},  {12, KeyCode::kF2},  {13, KeyCode::kF3},    {14, KeyCode::kF4},
    {15, KeyCode::kF5},  {17, KeyCode::kF6},  {18, KeyCode::kF7},    {19, KeyCode::kF8},
    {20, KeyCode::kF9},  {21, KeyCode::kF10}, {23, KeyCode::kF11},   {24, KeyCode::kF12},
};

int TildeKey(int number) {
  for (const TildeKeyName& name : kTildeKeys) {
    if (name.number == number) return Code(name.key);
  }
  return Code(KeyCode::kUnknown);
}

// The first number of a parameter string such as "3;5"; modifiers after the
// semicolon are ignored.
int FirstParameter(std::string_view parameters) {
  int number = 0;
  for (char c : parameters) {
    if (c < '0' || c > '9' || number > 1000) break;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Alt and a key, as the PC keyboard reports it: minus the key's scan code.
int AltKey(std::uint8_t byte) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirstScanCode[] = {16, 30, 44};
  const char lower = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  for (std::size_t row = 0; row < std::size(kRows); ++row) {
    const std::size_t at = kRows[row].find(lower);
    if (at != std::string_view::npos) return -(kFirstScanCode[row] + static_cast<int>(at));
  }
  static constexpr std::string_view kTopRow = "1234567890-=";  // scan codes 120-131
  const std::size_t at = kTopRow.find(lower);
  if (at != std::string_view::npos) return -(120 + static_cast<int>(at));
  switch (byte) {
    case '\r':
      return -28;
    case 0x7F:
    case 0x08:
      return -14;  // Alt+Backspace
    case '\t':
      return -165;
    default:
      return Code(KeyCode::kUnknown);
  }
}

int CsiKey(std::string_view parameters, char final) {
  if (final == '~') return TildeKey(FirstParameter(parameters));
  return LetterKey(final).value_or(Code(KeyCode::kUnknown));
}

// The length of a UTF-8 character from its first byte; 0 for a byte that
// cannot begin one.
std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

char32_t Utf8CodePoint(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  char32_t code_point = lead & (0x7F >> bytes.size());
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    code_point = (code_point << 6) | (static_cast<std::uint8_t>(bytes[i]) & 0x3F);
  }
  return code_point;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::chrono::milliseconds now) {
  if (bytes.empty()) return;
  // Bytes held back that waited long enough before these arrived are decided
  // on their own: an Esc pressed, then an arrow key later, is two keys.
  if (!pending_.empty() && TimedOut(now)) {
    while (auto key = DecodePending(true))
      decided_.push_back(*key);
  }
  pending_.append(bytes);
  last_feed_ = now;
}

std::optional<int> KeyDecoder::Next(std::chrono::milliseconds now) {
  if (!decided_.empty()) {
    const int key = decided_.front();
    decided_.pop_front();
    return key;
  }
  return DecodePending(TimedOut(now));
}

// Bytes up to kEscapeWait apart still belong together.
bool KeyDecoder::TimedOut(std::chrono::milliseconds now) const {
  return now - last_feed_ > kEscapeWait;
}

std::optional<int> KeyDecoder::DecodePending(bool timed_out) {
  while (!pending_.empty()) {
    if (pending_[0] == '\n' && after_carriage_return_) {
      pending_.erase(0, 1);
      after_carriage_return_ = false;
      continue;
    }
    const Step step = DecodeFront(timed_out);
    if (step.consumed == 0) return std::nullopt;
    after_carriage_return_ = pending_[0] == '\r';
    pending_.erase(0, step.consumed);
    if (step.key) return step.key;
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> KeyDecoder::Deadline() const {
  if (pending_.empty()) return std::nullopt;
  return last_feed_ + kEscapeWait + std::chrono::milliseconds(1);
}

void KeyDecoder::Clear() {
  pending_.clear();
  decided_.clear();
  after_carriage_return_ = false;
}

KeyDecoder::Step KeyDecoder::DecodeFront(bool timed_out) const {
  const auto byte = static_cast<std::uint8_t>(pending_[0]);
  if (byte == 0x1B) return DecodeEscape(timed_out);
  if (byte >= 0x80) return DecodeUtf8(0, timed_out);
  if (byte == '\r' || byte == '\n') return {1, kKeyEnter};
  if (byte == 0) return {1, Code(KeyCode::kCtrlAt)};
  return {1, byte};
}

KeyDecoder::Step KeyDecoder::DecodeEscape(bool timed_out) const {
  if (pending_.size() == 1) return timed_out ? Step{1, kKeyEscape} : Step{};
  if (pending_[1] == '[') return DecodeCsi(timed_out);
  if (pending_[1] == 'O') return DecodeSs3(timed_out);
  // A second Esc may begin a sequence of its own.
  if (pending_[1] == '\x1b') return {1, kKeyEscape};
  const auto byte = static_cast<std::uint8_t>(pending_[1]);
  if (byte < 0x80) return {2, AltKey(byte)};
  // Alt and a character beyond ASCII: one key that names nothing we know.
  const Step character = DecodeUtf8(1, timed_out);
  if (character.consumed == 0) return {};
  return {1 + character.consumed, Code(KeyCode::kUnknown)};
}

KeyDecoder::Step KeyDecoder::DecodeCsi(bool timed_out) const {
  const std::string_view s = pending_;
  // An Esc and a '[' typed by hand, too slowly to be a sequence.
  if (s.size() == 2) return timed_out ? Step{1, kKeyEscape} : Step{};
  if (s[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A ... ESC [ [ E
    if (s.size() == 3) return timed_out ? Step{3, Code(KeyCode::kUnknown)} : Step{};
    const bool function_key = s[3] >= 'A' && s[3] <= 'E';
    return {4, function_key ? Code(KeyCode::kF1) - (s[3] - 'A') : Code(KeyCode::kUnknown)};
  }
  std::size_t i = 2;
  while (i < s.size() && IsParameterByte(s[i]))
    ++i;
  while (i < s.size() && IsIntermediateByte(s[i]))
    ++i;
  if (i == s.size()) {
    if (timed_out || s.size() >= kLongestSequence) return {s.size(), Code(KeyCode::kUnknown)};
    return {};
  }
  if (!IsFinalByte(s[i])) return {i, Code(KeyCode::kUnknown)};
  return {i + 1, CsiKey(s.substr(2, i - 2), s[i])};
}

KeyDecoder::Step KeyDecoder::DecodeSs3(bool timed_out) const {
  const std::string_view s = pending_;
  if (s.size() == 2) return timed_out ? Step{1, kKeyEscape} : Step{};
  std::size_t i = 2;
  while (i < s.size() && IsParameterByte(s[i]))
    ++i;  // a modifier some terminals add
  if (i == s.size()) {
    if (timed_out || s.size() >= kLongestSequence) return {s.size(), Code(KeyCode::kUnknown)};
    return {};
  }
  if (!IsFinalByte(s[i])) return {i, Code(KeyCode::kUnknown)};
  return {i + 1, LetterKey(s[i]).value_or(Code(KeyCode::kUnknown))};
}

// The UTF-8 character that begins at `start`; what is consumed counts from
// there.
KeyDecoder::Step KeyDecoder::DecodeUtf8(std::size_t start, bool timed_out) const {
  const std::string_view s = std::string_view(pending_).substr(start);
  const std::size_t length = Utf8Length(static_cast<std::uint8_t>(s[0]));
  if (length == 0) return {1, std::nullopt};
  const std::size_t present = std::min(length, s.size());
  for (std::size_t i = 1; i < present; ++i) {
    if (!IsContinuationByte(s[i])) return {i, std::nullopt};
  }
  if (present < length) return timed_out ? Step{present, std::nullopt} : Step{};
  const int byte = Cp437UpperByteFor(Utf8CodePoint(s.substr(0, length)));
  if (byte < 0) return {length, std::nullopt};
  return {length, byte};
}

}  // namespace dabrin
