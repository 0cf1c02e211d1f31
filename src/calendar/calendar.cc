#include "calendar/calendar.h"

#include <array>
#include <cstddef>
#include <optional>

namespace dabrin {
namespace {

// Days of a common year before the first of each month; the last entry is the
// year's length. Leap days are added by the callers, never here.
constexpr std::array<int, 13> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151, 181,
                                                  212, 243, 273, 304, 334, 365};

constexpr int kFirstConvertibleDay = -29219;  // 1900-01-01
constexpr int kLastConvertibleDay = 31368;    // 2065-11-17

// Walks a date text digit by digit. Each digit may be preceded by "/" or "-"
// and then by "."; nothing checks that a digit is one, its value is simply its
// code minus 48 (modulo 256), as the listing's dates have always been read.
class DigitReader {
 public:
  explicit DigitReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return next_ >= text_.size(); }

  // Two digits as one field, or nothing when the text ends too early.
  std::optional<int> ReadField() {
    std::optional<int> tens = ReadDigit();
    if (!tens) return std::nullopt;
    std::optional<int> ones = ReadDigit();
    if (!ones) return std::nullopt;
    return (10 * *tens + *ones) % 256;
  }

 private:
  std::optional<int> ReadDigit() {
    std::optional<unsigned char> c = Take();
    if (c && (*c == '/' || *c == '-')) c = Take();
    if (c && *c == '.') c = Take();
    if (!c) return std::nullopt;
    return (*c + 256 - '0') % 256;
  }

  std::optional<unsigned char> Take() {
    if (AtEnd()) return std::nullopt;
    return static_cast<unsigned char>(text_[next_++]);
  }

  std::string_view text_;
  std::size_t next_ = 0;
};

constexpr bool IsLeapYear(int years_since_1900) {
  return years_since_1900 % 4 == 0;
}

// Leap days between the year and 1980: those from 1980 up to the year before,
// or minus those from the year up to 1979.
constexpr int LeapDaysSince1980(int years_since_1900) {
  return years_since_1900 >= 80 ? (years_since_1900 - 77) / 4 : (years_since_1900 - 80) / 4;
}

// Wraps around like the 16-bit day count always has for years no text with
// digits can name.
DayNumber DayOfDate(int years_since_1900, int month, int day) {
  int leap_day = IsLeapYear(years_since_1900) && month >= 3 ? 1 : 0;
  int count = 365 * (years_since_1900 - 80) + LeapDaysSince1980(years_since_1900) +
              kDaysBeforeMonth[month - 1] + day + leap_day;
  return static_cast<DayNumber>(count);
}

// A two-digit year names 1966 to 2065, the years a day number holds.
constexpr int TwoDigitYearSince1900(int field) {
  return field < 66 ? field + 100 : field;
}

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Splits a day number into its date, or nothing when no month holds it.
std::optional<Date> DateOfDay(int n) {
  int sign = n >= 0 ? 1 : -1;
  int cycles = (n + 1401) / 1461;
  int years = (n - sign - cycles) / 365 + (n > 0 ? 80 : 79);
  int base = 365 * (years - 80) + (n > 0 ? (years - 77) / 4 : (years - 80) / 4);
  int day_of_year = n - base;
  bool leap = IsLeapYear(years);
  for (int month = 1; month <= 12; ++month) {
    int low = kDaysBeforeMonth[month - 1] + (leap && month >= 3 ? 1 : 0);
    int high = kDaysBeforeMonth[month] + (leap && month >= 2 ? 1 : 0);
    if (day_of_year < low || day_of_year > high) continue;
    int day = day_of_year - kDaysBeforeMonth[month - 1];
    // The estimate above is one year too high for December 31 of 1976-1978.
    if (day == 0) return Date{1900 + years - 1, 12, 31};
    return Date{1900 + years, month, day - (leap && month >= 3 ? 1 : 0)};
  }
  return std::nullopt;
}

void PutDigits(std::string& text, std::size_t at, int value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The day before January 1 of each two-digit year, 1966 to 2065, so that a
// date column's day is one lookup instead of the year's arithmetic and the
// branch for its century, which a listing of two centuries mispredicts.
constexpr std::array<int, 100> kDayBeforeYear = [] {
  std::array<int, 100> days{};
  for (int field = 0; field < 100; ++field) {
    const int years_since_1900 = TwoDigitYearSince1900(field);
    days[static_cast<std::size_t>(field)] =
        365 * (years_since_1900 - 80) + LeapDaysSince1980(years_since_1900);
  }
  return days;
}();

// Days before the first of each month, in a common year and in a leap year.
constexpr std::array<std::array<int, 12>, 2> kDaysBeforeMonthOf = [] {
  std::array<std::array<int, 12>, 2> days{};
  for (std::size_t month = 0; month < 12; ++month) {
    days[0][month] = kDaysBeforeMonth[month];
    days[1][month] = kDaysBeforeMonth[month] + (month >= 2 ? 1 : 0);
  }
  return days;
}();

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int TwoDigits(std::string_view text, std::size_t at) {
  return 10 * (text[at] - '0') + (text[at + 1] - '0');
}

// "MM-DD-YY" (or with "/"), the form of nearly every date column, read at
// once: it gives what the digit reader gives for it.
bool HasUsualForm(std::string_view text) {
  return text.size() == 8 && IsDigit(text[0]) && IsDigit(text[1]) &&
         (text[2] == '-' || text[2] == '/') && IsDigit(text[3]) && IsDigit(text[4]) &&
         (text[5] == '-' || text[5] == '/') && IsDigit(text[6]) && IsDigit(text[7]);
}

DayNumber DayOfUsualForm(std::string_view text) {
  const int month = TwoDigits(text, 0);
  const int day = TwoDigits(text, 3);
  if (month < 1 || month > 12 || day < 1 || day > 31) return InvalidDay;
  const int year = TwoDigits(text, 6);
  const std::size_t leap = IsLeapYear(year) ? 1 : 0;
  return static_cast<DayNumber>(kDayBeforeYear[static_cast<std::size_t>(year)] +
                                kDaysBeforeMonthOf[leap][static_cast<std::size_t>(month - 1)] +
                                day);
}

// Kept out of DateToDay, so that the usual form does not pay for setting up
// the digit reader: measured, a call of DateToDay then took 1.7 times as long.
[[gnu::noinline]] DayNumber DateToDayOfAnyForm(std::string_view text) {
  DigitReader reader(text);
  std::optional<int> month = reader.ReadField();
  if (!month || *month < 1 || *month > 12) return InvalidDay;
  std::optional<int> day = reader.ReadField();
  if (!day || *day < 1 || *day > 31) return InvalidDay;
  std::optional<int> year_start = reader.ReadField();
  if (!year_start) return InvalidDay;
  if (reader.AtEnd()) return DayOfDate(TwoDigitYearSince1900(*year_start), *month, *day);
  std::optional<int> year_end = reader.ReadField();
  if (!year_end) return InvalidDay;
  int year = 100 * *year_start + *year_end;
  if (year < 1900 || year > 2065) return InvalidDay;
  return DayOfDate(year - 1900, *month, *day);
}

}  // namespace

DayNumber DateToDay(std::string_view text) {
  if (HasUsualForm(text)) return DayOfUsualForm(text);
  return DateToDayOfAnyForm(text);
}

std::string DayToDate(DayNumber day) {
  std::string text(10, '%');
  if (day < kFirstConvertibleDay || day > kLastConvertibleDay) return text;
  std::optional<Date> date = DateOfDay(day);
  if (!date) return text;
  PutDigits(text, 0, date->month, 2);
  text[2] = '-';
  PutDigits(text, 3, date->day, 2);
  text[5] = '-';
  PutDigits(text, 6, date->year, 4);
  return text;
}

}  // namespace dabrin
