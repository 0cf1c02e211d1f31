/*
 * Pins down which day ReadNewestMemberDate takes from a ZIP archive and which one-line error it
 * gives for a broken one. The bytes are built in memory, by LibzipArchive for what libzip itself
 * writes and by RawArchive or hand-joined headers for the rest, and reach the reader through a
 * MemoryArchive. Table rows go through Read, while the last tests use MemoryArchive directly, to
 * make reads fail or to count the reads and bytes used.
 */
#include "check/archive_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "check/zip_bytes.h"

namespace dabrin {
namespace {

using namespace std::string_literals;

// The MemoryArchive lives only for this call, so a test that needs its counters or failures builds
// its own. An empty ignored list still leaves out FILE_ID.DIZ and DESC.SDI.
ArchiveDateReading Read(const std::string& bytes, const std::vector<std::string>& ignored = {}) {
  MemoryArchive archive(bytes);
  return ReadNewestMemberDate(archive, ignored);
}

struct DatedCase {
  const char* what;
  std::vector<ZipMember> members;
  std::vector<std::string> ignored;
  std::string date;  // empty: no member counts
};

TEST(ArchiveDate, IsTheNewestMemberDateOfAnArchiveLibzipWrote) {
  const std::vector<DatedCase> cases = {
      {"one member", {{"README.TXT", 1993, 5, 2}}, {}, "05-02-93"},
      {"the newest of several, wherever it stands",
       {{"A.EXE", 1993, 4, 30}, {"B.DOC", 1994, 1, 15}, {"C.TXT", 1993, 12, 31}},
       {},
       "01-15-94"},
      {"a year of this century", {{"NEW.EXE", 2005, 11, 9}}, {}, "11-09-05"},
      {"the day, not the time: the last minutes of a day",
       {{"LATE.TXT", 1999, 12, 31, 23, 59}, {"EARLY.TXT", 1999, 12, 31, 0, 0}},
       {},
       "12-31-99"},
      {"FILE_ID.DIZ and DESC.SDI added after the fact are ignored",
       {{"FILE_ID.DIZ", 1996, 7, 1}, {"ARJ.EXE", 1993, 6, 30}, {"DESC.SDI", 1996, 7, 2}},
       {},
       "06-30-93"},
      {"in any case and in any folder",
       {{"file_id.diz", 1996, 7, 1},
        {"DOC/Desc.Sdi", 1996, 7, 1},
        {"DOC\\FILE_ID.DIZ", 1996, 7, 1},
        {"ARJ.EXE", 1993, 6, 30}},
       {},
       "06-30-93"},
      {"a name that only ends like one is a member",
       {{"MYFILE_ID.DIZ", 1996, 7, 1}, {"ARJ.EXE", 1993, 6, 30}},
       {},
       "07-01-96"},
      {"names given to ignore, case-blind",
       {{"BBS.AD", 1997, 3, 3}, {"ads/board.nfo", 1997, 3, 4}, {"ARJ.EXE", 1993, 6, 30}},
       {"bbs.ad", "BOARD.NFO"},
       "06-30-93"},
      {"folders are no members",
       {{"DOCS/", 1998, 1, 1}, {"DOCS/A.TXT", 1993, 6, 30}},
       {},
       "06-30-93"},
      {"only FILE_ID.DIZ: no date", {{"FILE_ID.DIZ", 1996, 7, 1}}, {}, ""},
  };
  for (const DatedCase& dated : cases) {
    SCOPED_TRACE(dated.what);
    const ArchiveDateReading reading = Read(LibzipArchive(dated.members), dated.ignored);
    EXPECT_EQ("", reading.error);
    EXPECT_EQ(dated.date, reading.date);
    // The day number must agree with the text. A row without a date needs InvalidDay while its
    // error is still empty: an archive in which no member counts is not a broken one.
    EXPECT_EQ(dated.date.empty() ? InvalidDay : DateToDay(dated.date), reading.day);
  }
}

TEST(ArchiveDate, ReadsArchivesLibzipWouldNotWrite) {
  // Stands beside undatable members: where 01-02-90 is expected, only the undatable member was
  // skipped and not the whole archive.
  const RawMember old_member{"OLD.TXT", DosDate(1990, 1, 2)};
  const RawMember member{"A.TXT", DosDate(1994, 7, 4)};
  // A 30-byte local header and a 46-byte central record, each with the 5-byte name A.TXT, make 35
  // + 51 = 86 bytes. So the last row's ZIP64 end record gives a directory of 86 - 35 = 51 bytes at
  // offset 35, and the ordinary end record is filled with ones, which sends a reader to the ZIP64
  // one.
  const std::string zip64_body = LocalHeader(member) + CentralRecord(member, 0);
  const struct {
    const char* what;
    std::string bytes;
    std::string date;
  } cases[] = {
      {"no members at all", RawArchive({}), ""},
      {"a member with the DOS date 0 has no date", RawArchive({{"ZERO.TXT", 0, 0}, old_member}),
       "01-02-90"},
      {"a date after the last one a date column can name (11-17-2065) has none",
       RawArchive({{"LATE.TXT", DosDate(2065, 12, 7), 0},
                   {"EDGE.TXT", DosDate(2065, 11, 17), 0},
                   old_member}),
       "11-17-65"},
      {"a date DOS holds but no date column can, 2070, has none",
       RawArchive({{"FAR.TXT", DosDate(2070, 1, 1), 0}, old_member}), "01-02-90"},
      {"ZIP64 sizes far beyond the file",
       RawArchive({{"HUGE.DAT", DosDate(1995, 8, 24), 0, Zip64SizesExtra(1ULL << 62, 1ULL << 62),
                    0xFFFFFFFF, 0xFFFFFFFF}}),
       "08-24-95"},
      {"its directory found by the ZIP64 end record",
       zip64_body + Zip64End(1, zip64_body.size() - 35, 35) + Zip64Locator(zip64_body.size()) +
           EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       "07-04-94"},
  };
  for (const auto& raw : cases) {
    SCOPED_TRACE(raw.what);
    const ArchiveDateReading reading = Read(raw.bytes);
    EXPECT_EQ("", reading.error);
    EXPECT_EQ(raw.date, reading.date);
  }
}

// Sets the time zone for the test's lifetime.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // getenv returns a pointer into the environment that the setenv below may invalidate, so the
    // old value is copied first.
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// An extended timestamp's extra field with the modification time only.
std::string ExtendedTimestamp(std::int32_t seconds) {
  // The length is given because the field holds a zero byte, at which the string would otherwise
  // end. The 5 in the field counts one flag byte and four bytes of time.
  std::string field("UT\x05\x00\x01", 5);
  // Appends the seconds low byte first, as ZIP stores numbers: 1,325,287,800 is 0x4EFE4978 and
  // goes in as 78 49 FE 4E.
  for (int shift = 0; shift < 32; shift += 8)
    field += static_cast<char>(static_cast<std::uint32_t>(seconds) >> shift);
  return field;
}

// The DOS date fields carry no zone: the day is theirs on every machine,
// also in the zones whose calendars skipped the day (Apia skipped
// 12-30-2011, Kiritimati 12-31-1994). Where a member has no DOS date, its
// extended timestamp gives the day in UTC.
TEST(ArchiveDate, IsTheDosDateInEveryTimeZone) {
  const std::string around_midnight =
      LibzipArchive({{"MIDNIGHT.TXT", 2000, 1, 1, 0, 0}, {"BEFORE.TXT", 1999, 12, 31, 23, 58}});
  const std::string apia = RawArchive({{"SKIPPED.TXT", DosDate(2011, 12, 30), DosTime(12, 0)}});
  const std::string kiritimati = RawArchive(
      {{"SKIPPED.TXT", DosDate(1994, 12, 31), DosTime(0, 30)}, {"OLD.TXT", DosDate(1994, 12, 1)}});
  // 2011-12-30 23:30 UTC, already 12-31 in Apia; the DOS date, where there
  // is one, rules over it.
  const std::string extended = ExtendedTimestamp(1'325'287'800);
  const std::string only_extended = RawArchive({{"NEW.TXT", 0, 0, extended}});
  // The DOS date is a day older than the timestamp's 12-30-2011, so 12-29-11 can come only from
  // the DOS field.
  const std::string both = RawArchive({{"NEW.TXT", DosDate(2011, 12, 29), 0, extended}});
  // POSIX zone texts (UTC, fourteen hours ahead, eight behind with summer
  // time, one off the full hour) and the two zones that skipped a day.
  for (const char* zone : {"UTC0", "<+14>-14", "PST8PDT,M3.2.0,M11.1.0", "<+0545>-5:45",
                           "Pacific/Apia", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    // Needs its name: an unnamed temporary would be destroyed, and the old zone put back, before
    // the readings below.
    const TimeZone in_zone(zone);
    EXPECT_EQ("01-01-00", Read(around_midnight).date);
    EXPECT_EQ("12-30-11", Read(apia).date);
    EXPECT_EQ("12-31-94", Read(kiritimati).date);
    EXPECT_EQ("12-30-11", Read(only_extended).date);
    EXPECT_EQ("12-29-11", Read(both).date);
  }
}

struct BrokenCase {
  const char* what;
  std::string bytes;
  std::string error;
};

std::string DirectoryPointingAt(std::uint64_t offset) {
  const RawMember member{"A.TXT"};
  const std::string local = LocalHeader(member);
  const std::string record = CentralRecord(member, 0);
  return local + record + EndRecord(1, record.size(), offset);
}

TEST(ArchiveDate, SaysInOneLineWhatIsWrongWithABrokenArchive) {
  const std::string good = LibzipArchive({{"A.TXT"}, {"B.TXT"}});
  const std::string end = EndRecord(2, 0, 0);
  const std::string inconsistent =
      "its central directory does not fit the file (damaged or cut short)";
  const RawMember member{"A.TXT"};
  const std::string record = CentralRecord(member, 0);
  const std::string zip64_body = LocalHeader(member) + record;
  // The end record is the last 22 bytes: dropping 10 from the end breaks it, while dropping the 10
  // in front of it shortens the directory and leaves it whole. Offset 70 fails since 70 + 51 = 121
  // lies beyond byte 86, where the end record starts. HUGE.DAT is refused here for want of the
  // ZIP64 field it carries in ReadsArchivesLibzipWouldNotWrite.
  const std::vector<BrokenCase> cases = {
      {"text, not a ZIP", "FILES FOR THE NIGHT OWL BBS\r\n", "not a ZIP archive"},
      {"an empty file", "", "an empty file, not a ZIP archive"},
      {"cut short before its end record", good.substr(0, good.size() - 10), "not a ZIP archive"},
      {"a central directory cut short",
       good.substr(0, good.size() - 22 - 10) + good.substr(good.size() - 22), inconsistent},
      {"a central directory pointing outside the file", DirectoryPointingAt(1'000'000),
       inconsistent},
      {"a central directory pointing into the end record", DirectoryPointingAt(70), inconsistent},
      {"ZIP64: more members than the file can hold",
       zip64_body + Zip64End(1ULL << 40, record.size(), 30 + 5) + Zip64Locator(zip64_body.size()) +
           EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       inconsistent},
      {"member sizes of 0xFFFFFFFF without their ZIP64 field",
       RawArchive({{"HUGE.DAT", DosDate(1995, 8, 24), 0, "", 0xFFFFFFFF, 0xFFFFFFFF}}),
       "its central directory gives sizes past the file"},
      {"a member name with control bytes", RawArchive({{"OK.TXT"}, {"A\x1B[2J.TXT"}}),
       "member 2's name holds the control byte 0x1B"},
      {"one disk of several", LocalHeader(member) + record + EndRecord(1, record.size(), 35, 1),
       "one part of an archive split over several disks"},
  };
  for (const BrokenCase& broken : cases) {
    SCOPED_TRACE(broken.what);
    const ArchiveDateReading reading = Read(broken.bytes);
    EXPECT_EQ(broken.error, reading.error);
    // An error leaves no half result, even where an earlier member, like OK.TXT, has a sound name.
    EXPECT_EQ(InvalidDay, reading.day);
    EXPECT_EQ("", reading.date);
  }
}

TEST(ArchiveDate, NamesAFailureToReadTheFile) {
  MemoryArchive failing(LibzipArchive({{"A.TXT"}}));
  failing.FailReads("Device I/O error while reading ARJ241A.ZIP");
  EXPECT_EQ("Device I/O error while reading ARJ241A.ZIP", ReadNewestMemberDate(failing, {}).error);

  MemoryArchive cut_while_read(LibzipArchive({{"A.TXT"}}));
  cut_while_read.ClaimSize(100'000);
  EXPECT_EQ("the file ended before its size", ReadNewestMemberDate(cut_while_read, {}).error);
}

// 65,535 members, each with a central record of its own that libzip asks
// for in two reads.
std::string ArchiveOfManyMembers(std::size_t name_length) {
  std::vector<RawMember> members;
  for (int i = 0; i < 65'535; ++i) {
    std::string name = std::to_string(i) + ".TXT";
    // Pads in front to exactly name_length characters while the number keeps the names distinct: 7
    // at length 12 becomes FFFFFFF7.TXT. name_length must be at least 9, the length of 65534.TXT,
    // or the unsigned subtraction wraps around.
    name.insert(0, name_length - name.size(), 'F');
    members.push_back({name, DosDate(1993, 1 + i % 12, 1 + i % 28)});
  }
  // The single newest date sits well inside the directory, so a reader that stops early misses it.
  members[40'000].dos_date = DosDate(1994, 2, 3);
  return RawArchive(members);
}

TEST(ArchiveDate, ReadsTheCentralDirectoryInOneOrTwoReads) {
  MemoryArchive small(LibzipArchive({{"A.TXT", 1993, 6, 30}, {"B.TXT", 1992, 1, 1}}));
  EXPECT_EQ("06-30-93", ReadNewestMemberDate(small, {}).date);
  EXPECT_EQ(1, small.reads());

  // 300 KB of data that does not compress, the directory in the last 64 KB.
  std::string big_data(300'000, '\0');
  std::uint32_t noise = 1;
  for (char& byte : big_data) {
    // A fixed generator gives the same bytes in every run. The top byte is taken because the low
    // bits of such a generator repeat after short periods.
    noise = noise * 1'103'515'245 + 12'345;
    byte = static_cast<char>(noise >> 24);
  }
  MemoryArchive large(LibzipArchive({{"BIG.DAT", 1993, 6, 30, 0, 0, big_data}}));
  EXPECT_EQ("06-30-93", ReadNewestMemberDate(large, {}).date);
  EXPECT_EQ(1, large.reads());

  // Names of 12 bytes make a directory of 65,535 * 58 = 3,801,030 bytes, below the 8 MiB limit but
  // far beyond the last 64 KB, hence a second read.
  MemoryArchive many(ArchiveOfManyMembers(12));
  EXPECT_EQ("02-03-94", ReadNewestMemberDate(many, {}).date);
  EXPECT_EQ(2, many.reads());
}

TEST(ArchiveDate, RefusesACentralDirectoryOfMoreThanItsLimit) {
  // 65,535 records of 46 bytes and 300-byte names: 22 MB.
  MemoryArchive huge(ArchiveOfManyMembers(300));
  EXPECT_EQ("its central directory is larger than 8 MiB", ReadNewestMemberDate(huge, {}).error);
  // The refusal must also keep to the reader's own limit on the bytes fetched.
  EXPECT_LE(huge.bytes_read(), kArchiveReadLimit);
}

}  // namespace
}  // namespace dabrin
