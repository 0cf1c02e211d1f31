// Holds the archive reader to its contract on arbitrary bytes: a date and
// no error, or an error in one line and no date; a date that is the day it
// names; the same reading whatever size the reads are cut to and however
// often the bytes are read; and an archive of at most 64 KB read once.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "check/archive_date.h"
#include "listing/listing_text.h"

// Treats each input as an archive held in memory and aborts, with the reading printed, as soon as
// a property fails; the abort is what makes the fuzzer keep the input. The bytes are read three
// times: whole, whole again, and in pieces. The first reading is checked by itself, and the other
// two must equal it. Each has its own BytesArchive, so the counts of reads and bytes start from
// zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace dabrin::fuzz {
namespace {

// The largest archive libzip takes in with its first read.
constexpr std::size_t kFirstReadSize = 65'536 + 22 + 20;

// Holds only a view, so the input must outlive it. The read size caps what one call returns,
// however much was asked for.
class BytesArchive : public ArchiveSource {
 public:
  BytesArchive(std::string_view bytes, std::size_t read_size)
      : bytes_(bytes), read_size_(read_size) {}

  std::uint64_t Size() override { return bytes_.size(); }

  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    ++reads_;
    // Must come before the subtraction below, which would wrap round for an offset past the end.
    // An offset right at the end passes and gives 0 bytes.
    if (offset > bytes_.size()) throw std::runtime_error("read past the end");
    // With 100 bytes, offset 96, a request for 50 and a cap of 7, the count is 4.
    const std::size_t count = std::min({size, read_size_, bytes_.size() - offset});
    std::memcpy(buffer, bytes_.data() + offset, count);
    bytes_read_ += count;
    return count;
  }

  int reads() const { return reads_; }
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::string_view bytes_;
  std::size_t read_size_;
  int reads_ = 0;
  std::uint64_t bytes_read_ = 0;
};

[[noreturn]] void Fail(const char* broken, const ArchiveDateReading& reading) {
  std::fprintf(stderr, "archive date: %s (date \"%s\", day %d, error \"%s\")\n", broken,
               reading.date.c_str(), reading.day, reading.error.c_str());
  std::abort();
}

void Require(bool holds, const char* property, const ArchiveDateReading& reading) {
  if (!holds) Fail(property, reading);
}

// Checks the shape only, so "99-99-99" passes; the length is tested first because the indexes rely
// on it.
bool IsDateColumn(std::string_view date) {
  return date.size() == 8 && date[2] == '-' && date[5] == '-' &&
         std::all_of(date.begin(), date.begin() + 2, IsDigit) &&
         std::all_of(date.begin() + 3, date.begin() + 5, IsDigit) &&
         std::all_of(date.begin() + 6, date.end(), IsDigit);
}

void CheckReading(const ArchiveDateReading& reading) {
  if (!reading.error.empty()) {
    Require(reading.day == InvalidDay && reading.date.empty(), "an error comes without a date",
            reading);
    Require(std::none_of(reading.error.begin(), reading.error.end(), IsControlByte),
            "an error is one line of text", reading);
    return;
  }
  // Neither an error nor a day is a valid outcome too, as long as the date is empty.
  if (reading.day == InvalidDay) {
    Require(reading.date.empty(), "no day, no date", reading);
    return;
  }
  // The shape needs its own check, since DateToDay also reads other forms, such as four-digit
  // years.
  Require(IsDateColumn(reading.date), "a date is MM-DD-YY", reading);
  Require(DateToDay(reading.date) == reading.day, "the date names the day", reading);
}

// The error text is compared as well, so even its wording may not depend on how the reads were
// cut.
bool SameReading(const ArchiveDateReading& a, const ArchiveDateReading& b) {
  return a.day == b.day && a.date == b.date && a.error == b.error;
}

}  // namespace
}  // namespace dabrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dabrin;
  using namespace dabrin::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> ignored = {"README.TXT"};

  // A cap above the archive's size never shortens a read.
  BytesArchive whole(bytes, bytes.size() + 1);
  const ArchiveDateReading reading = ReadNewestMemberDate(whole, ignored);
  CheckReading(reading);
  Require(whole.bytes_read() <= kArchiveReadLimit, "no more read than the limit", reading);
  // Binds only inputs of up to 65,578 bytes; no read at all is allowed too.
  Require(size > kFirstReadSize || whole.reads() <= 1, "a small archive is read once", reading);

  BytesArchive again(bytes, bytes.size() + 1);
  Require(SameReading(reading, ReadNewestMemberDate(again, ignored)),
          "the same bytes give the same reading", reading);

  // At 7 bytes a call, a request for 30 takes five calls, so a reader that took one short read for
  // the end would give a different result.
  BytesArchive in_pieces(bytes, 7);
  Require(SameReading(reading, ReadNewestMemberDate(in_pieces, ignored)),
          "short reads give the same reading", reading);
  return 0;
}
