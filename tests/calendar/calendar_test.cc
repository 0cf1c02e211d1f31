#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace dabrin {
namespace {

struct DateCase {
  std::string text;
  int day;
};

TEST(DateToDayTest, ReadsDateTexts) {
  const std::vector<DateCase> cases = {
      {"01-01-80", 1},
      {"12-31-79", 0},
      {"12-31-99", 7305},
      {"01-01-2000", 7306},
      {"02-29-2000", 7365},
      {"03-01-2000", 7366},
      {"12-25-2024", 16431},
      {"11-17-2065", 31368},
      {"12-31-2065", 31412},
      {"01-01-1900", -29219},
      // Every fourth year is a leap year, 1900 too.
      {"02-29-1900", -29160},
      {"03-01-1900", -29159},
      {"01-01-1980x", 1},  // characters behind the eighth digit are ignored
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(c.day, DateToDay(c.text)) << c.text;
}

TEST(DateToDayTest, TwoDigitYearsName1966To2065) {
  const std::vector<DateCase> cases = {
      {"01-01-00", 7306},  {"01-15-05", 9147},  {"02-29-00", 7365},  {"03-01-00", 7366},
      {"12-25-24", 16431}, {"12-20-26", 17156}, {"12-31-65", 31412}, {"01-01-66", -5112},
      {"12-31-79", 0},     {"12-31-99", 7305},
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(c.day, DateToDay(c.text)) << c.text;
}

TEST(DateToDayTest, SeparatorsAreOptionalAndMayStandBeforeAnyDigit) {
  const std::vector<std::string> texts = {"01/01/80",  "01.01.80",    "010180",
                                          "-01-01-80", "0-1-0-1-8-0", "01/.01-.80"};
  for (const std::string& text : texts)
    EXPECT_EQ(1, DateToDay(text)) << text;
}

TEST(DateToDayTest, DaysBeyondTheMonthCountOn) {
  const std::vector<DateCase> cases = {
      {"02-31-90", 3715},  // 03-03-90
      {"02-31-92", 4445},  // 03-02-92 in a leap year
      {"02-29-97", 6270},  // 03-01-97
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(c.day, DateToDay(c.text)) << c.text;
  EXPECT_EQ(DateToDay("03-03-90"), DateToDay("02-31-90"));
}

TEST(DateToDayTest, DigitsAreNotCheckedAndFieldsAreTakenInPairs) {
  const std::vector<DateCase> cases = {
      {"1-1-1980", 324},       // month 11, day 19, year 80
      {"1-1-80", InvalidDay},  // month 11, day 80
      {"01-01-8 ", 30682},     // a blank counts as 240: (80 + 240) modulo 256 is 64, 2064
      {"01-01-:0", 7306},      // ":" counts as 10, so the year field is 100: 2000
  };
  for (const DateCase& c : cases)
    EXPECT_EQ(c.day, DateToDay(c.text)) << '"' << c.text << '"';
}

// "MM-DD-YY" is read by a shortcut; with a "." added it takes the general
// way, which must give the same day for every pair of digits.
TEST(DateToDayTest, TheUsualFormReadsAsAnyOtherForm) {
  char usual[16];
  char dotted[16];
  for (int month = 0; month <= 99; ++month) {
    for (int day = 0; day <= 99; ++day) {
      for (int year = 0; year <= 99; ++year) {
        std::snprintf(usual, sizeof usual, "%02d/%02d-%02d", month, day, year);
        std::snprintf(dotted, sizeof dotted, "%02d/.%02d-%02d", month, day, year);
        ASSERT_EQ(DateToDay(dotted), DateToDay(usual)) << usual;
      }
    }
  }
}

TEST(DateToDayTest, RejectsTextsThatAreNotDates) {
  const std::vector<std::string> texts = {
      "",          "01",         "01-0",       "01-01",    "01-01-",     "01-01-8",
      "01-01-80-", "01-01-198",  "01-01-80 ",  "13-01-80", "00-01-80",   "01-00-80",
      "01-32-80",  "12-31-1899", "01-01-2066", "-",        "01-01-80/.", std::string("\0", 1),
  };
  for (const std::string& text : texts)
    EXPECT_EQ(InvalidDay, DateToDay(text)) << '"' << text << '"';
}

struct DayCase {
  int day;
  std::string text;
};

TEST(DayToDateTest, WritesMonthDayAndFourDigitYear) {
  const std::vector<DayCase> cases = {
      {1, "01-01-1980"},      {0, "12-31-1979"},      {-1, "12-30-1979"},    {366, "12-31-1980"},
      {-365, "12-31-1978"},   {-1095, "12-31-1976"},  {-730, "12-31-1977"},  {7306, "01-01-2000"},
      {-29160, "02-29-1900"}, {-29219, "01-01-1900"}, {31368, "11-17-2065"}, {17156, "12-20-2026"},
  };
  for (const DayCase& c : cases)
    EXPECT_EQ(c.text, DayToDate(static_cast<DayNumber>(c.day))) << c.day;
}

TEST(DayToDateTest, DaysOutsideTheRangeGiveTenPercentSigns) {
  for (int day : {31369, 31412, 32767, -29220, -32768}) {
    EXPECT_EQ("%%%%%%%%%%", DayToDate(static_cast<DayNumber>(day))) << day;
  }
}

// The civil date of a day number, worked out independently with the standard
// calendar. Before 1900-03-01 the count is one lower than the civil one, since
// 1900 has a February 29 here.
std::string CivilDate(int day) {
  using namespace std::chrono;
  constexpr int kFebruary29Of1900 = -29160;
  if (day == kFebruary29Of1900) return "02-29-1900";
  int civil_day = day < kFebruary29Of1900 ? day + 1 : day;
  year_month_day date{sys_days{year{1980} / January / 1} + days{civil_day - 1}};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

TEST(CalendarRoundTripTest, EveryConvertibleDayComesBackAndNamesItsDate) {
  for (int n = -29219; n <= 31368; ++n) {
    DayNumber day = static_cast<DayNumber>(n);
    std::string text = DayToDate(day);
    ASSERT_EQ(CivilDate(n), text) << n;
    ASSERT_EQ(day, DateToDay(text)) << text;
    int year = std::stoi(text.substr(6));
    if (year >= 1966) {
      // The date column's form, with the two-digit year.
      std::string column = text.substr(0, 6) + text.substr(8);
      ASSERT_EQ(day, DateToDay(column)) << column;
    }
  }
}

}  // namespace
}  // namespace dabrin
