// Holds DateToDay against the reading rule, written out plainly here, and
// against the Gregorian calendar; holds DayToDate against the calendar for
// every day number, and both against each other (the round trip).

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace dabrin::fuzz {
namespace {

constexpr int kFirstConvertibleDay = -29219;  // 1900-01-01
constexpr int kLastConvertibleDay = 31368;    // 2065-11-17
constexpr int kLeapDayOf1900 = -29160;        // 02-29-1900, a day no Gregorian count has
constexpr std::array<int, 13> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151, 181,
                                                  212, 243, 273, 304, 334, 365};

[[noreturn]] void Fail(const char* broken, std::string_view text, int day) {
  std::fprintf(stderr, "calendar: %s (text \"%.*s\", day %d)\n", broken,
               static_cast<int>(text.size()), text.data(), day);
  std::abort();
}

void Require(bool holds, const char* property, std::string_view text, int day) {
  if (!holds) Fail(property, text, day);
}

// The reading rule digit by digit: "/" or "-" and then "." may stand before
// each digit; a digit's value is its code minus 48, modulo 256.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool Ended() const { return next_ == text_.size(); }

  std::optional<int> Field() {
    std::optional<int> tens = Digit();
    std::optional<int> ones = tens ? Digit() : std::nullopt;
    if (!ones) return std::nullopt;
    return (10 * *tens + *ones) % 256;
  }

 private:
  std::optional<int> Digit() {
    std::optional<unsigned char> c = Next();
    if (c == '/' || c == '-') c = Next();
    if (c == '.') c = Next();
    if (!c) return std::nullopt;
    return (*c - 48 + 256) % 256;
  }

  std::optional<unsigned char> Next() {
    if (Ended()) return std::nullopt;
    return static_cast<unsigned char>(text_[next_++]);
  }

  std::string_view text_;
  std::size_t next_ = 0;
};

// The day count with a leap day every fourth year from 1900, in 16 bits.
DayNumber RuleDay(int year, int month, int day) {
  int y = year - 1900;
  int leap_days = y >= 80 ? (y - 77) / 4 : (y - 80) / 4;
  int extra = y % 4 == 0 && month >= 3 ? 1 : 0;
  return static_cast<DayNumber>(365 * (y - 80) + leap_days + kDaysBeforeMonth[month - 1] + day +
                                extra);
}

// Two-digit years name 1966 to 2065; four-digit ones must lie in 1900..2065.
DayNumber RuleDateToDay(std::string_view text) {
  RuleReader reader(text);
  std::optional<int> month = reader.Field();
  if (!month || *month < 1 || *month > 12) return InvalidDay;
  std::optional<int> day = reader.Field();
  if (!day || *day < 1 || *day > 31) return InvalidDay;
  std::optional<int> century_or_year = reader.Field();
  if (!century_or_year) return InvalidDay;
  if (reader.Ended()) {
    return RuleDay((*century_or_year < 66 ? 2000 : 1900) + *century_or_year, *month, *day);
  }
  std::optional<int> year_of_century = reader.Field();
  if (!year_of_century) return InvalidDay;
  int year = 100 * *century_or_year + *year_of_century;
  if (year < 1900 || year > 2065) return InvalidDay;
  return RuleDay(year, *month, *day);
}

// Days since 1970-01-01 of a Gregorian date, and back.
int CivilDays(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  int year, month, day;
};

CivilDate CivilFromDays(int z) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

const int kGregorianDayOne = CivilDays(1980, 1, 1);

// The date of a day number: Gregorian from 1900-03-01 on, one day later
// before the 29th of February 1900 that the count has and the calendar lacks.
CivilDate DateOfDay(int day) {
  if (day == kLeapDayOf1900) return {1900, 2, 29};
  return CivilFromDays(kGregorianDayOne - 1 + day + (day < kLeapDayOf1900 ? 1 : 0));
}

std::string DateText(const CivilDate& date) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.month, date.day, date.year);
  return text;
}

void CheckDay(int day) {
  const std::string text = DayToDate(static_cast<DayNumber>(day));
  if (day < kFirstConvertibleDay || day > kLastConvertibleDay) {
    Require(text == std::string(10, '%'), "a day out of range gives ten percent signs", text, day);
    return;
  }
  Require(text == DateText(DateOfDay(day)), "DayToDate names the calendar's date", text, day);
  Require(DateToDay(text) == day, "DateToDay reads DayToDate's text back", text, day);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// MM-DD-YY or MM-DD-YYYY with digits and the usual separators, whatever the
// fields' values.
std::optional<CivilDate> PlainDate(std::string_view text) {
  if (text.size() != 8 && text.size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool separator = i == 2 || i == 5;
    if (separator ? std::string_view("-/.").find(text[i]) == std::string_view::npos
                  : !IsDigit(text[i])) {
      return std::nullopt;
    }
  }
  const auto number = [&](std::size_t at, std::size_t count) {
    return std::stoi(std::string(text.substr(at, count)));
  };
  int year = number(6, text.size() - 6);
  if (text.size() == 8) year += year < 66 ? 2000 : 1900;
  return CivilDate{year, number(0, 2), number(3, 2)};
}

int DaysInMonth(int year, int month) {
  if (month == 2) return year % 4 == 0 ? 29 : 28;
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// A plain date of the calendar gives its Gregorian count, and DayToDate gives
// it back in the MM-DD-YYYY form.
void CheckPlainDate(std::string_view text, DayNumber day) {
  std::optional<CivilDate> date = PlainDate(text);
  if (!date || date->month < 1 || date->month > 12 || date->day < 1 ||
      date->day > DaysInMonth(date->year, date->month) || date->year < 1900 || date->year > 2065) {
    return;
  }
  int expected = CivilDays(date->year, date->month, date->day) - kGregorianDayOne + 1;
  if (date->year == 1900 && date->month <= 2) --expected;
  Require(day == expected, "a calendar date gives its count of days", text, day);
  if (day <= kLastConvertibleDay) {
    Require(DayToDate(day) == DateText(*date), "the round trip gives the same date", text, day);
  }
}

void CheckText(std::string_view text) {
  const DayNumber day = DateToDay(text);
  Require(day == RuleDateToDay(text), "DateToDay follows the reading rule", text, day);
  CheckPlainDate(text, day);
  if (day >= kFirstConvertibleDay && day <= kLastConvertibleDay) {
    Require(DateToDay(DayToDate(day)) == day, "every convertible day reads back", text, day);
  }
}

}  // namespace
}  // namespace dabrin::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int day = -32768; day <= 32767; ++day)
    dabrin::fuzz::CheckDay(day);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dabrin::fuzz::CheckText(text);
  if (size >= 2) dabrin::fuzz::CheckDay(static_cast<std::int16_t>(data[0] | data[1] << 8));
  return 0;
}
