#include "check/archive_date.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "check/central_directory.h"
#include "check/zip_library.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

// What libzip reads of the archive, through one window of bytes held in
// memory. A read outside the window fills it from that offset to the end of
// the archive, so that the central directory, which lies just before the
// end, comes in one read however many records libzip asks for one by one.
class ArchiveWindow {
 public:
  ArchiveWindow(const ZipLibrary& zip, ArchiveSource& archive, std::uint64_t size)
      : zip_(zip), archive_(archive), size_(size) {
    zip_.error_init(&error_);
  }
  ~ArchiveWindow() { zip_.error_fini(&error_); }
  ArchiveWindow(const ArchiveWindow&) = delete;
  ArchiveWindow& operator=(const ArchiveWindow&) = delete;

  // libzip's source callback. No exception leaves it: libzip is C.
  static zip_int64_t Call(void* window, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    try {
      return static_cast<ArchiveWindow*>(window)->Handle(data, length, command);
    } catch (const std::exception& failure) {
      return static_cast<ArchiveWindow*>(window)->Fail(failure.what());
    } catch (...) {
      return static_cast<ArchiveWindow*>(window)->Fail("the archive cannot be read");
    }
  }

  // Why a read failed, when it was not libzip's own finding.
  const std::string& failure() const { return failure_; }

  // The archive's bytes, through the window, as libzip reads them.
  bool ReadBytes(std::uint64_t offset, std::size_t count, std::string& bytes) {
    position_ = offset;
    bytes.resize(count);
    const zip_int64_t read = Read(bytes.data(), count);
    if (read < 0) return false;
    bytes.resize(static_cast<std::size_t>(read));
    return true;
  }

  std::uint64_t size() const { return size_; }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return Read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT:
        return Stat(data, length);
      case ZIP_SOURCE_ERROR:
        return zip_.error_to_data(&error_, data, length);
      case ZIP_SOURCE_SEEK:
        return Seek(data, length);
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_.error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t Stat(void* data, zip_uint64_t length) {
    if (length < sizeof(zip_stat_t)) {
      zip_.error_set(&error_, ZIP_ER_INVAL, 0);
      return -1;
    }
    auto* status = static_cast<zip_stat_t*>(data);
    zip_.stat_init(status);
    status->size = size_;
    status->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
  }

  zip_int64_t Seek(void* data, zip_uint64_t length) {
    const zip_int64_t position =
        zip_.source_seek_compute_offset(position_, size_, data, length, &error_);
    if (position < 0) return -1;
    position_ = static_cast<std::uint64_t>(position);
    return 0;
  }

  zip_int64_t Read(char* buffer, zip_uint64_t length) {
    std::uint64_t copied = 0;
    while (copied < length && position_ < size_) {
      if (!InWindow(position_) && !Fill(position_)) return -1;
      const std::uint64_t available = window_offset_ + window_.size() - position_;
      const std::size_t count = static_cast<std::size_t>(std::min(length - copied, available));
      std::memcpy(buffer + copied, window_.data() + (position_ - window_offset_), count);
      copied += count;
      position_ += count;
    }
    return static_cast<zip_int64_t>(copied);
  }

  bool InWindow(std::uint64_t offset) const {
    return offset >= window_offset_ && offset < window_offset_ + window_.size();
  }

  bool Fill(std::uint64_t offset) {
    const std::uint64_t allowed = kArchiveReadLimit - bytes_read_;
    if (allowed == 0) {
      const std::string why = "its central directory is larger than " +
                              std::to_string(kArchiveReadLimit >> 20) + " MiB";
      Fail(why.c_str());
      return false;
    }
    // Read apart from the window, so that a read that throws leaves no
    // window of bytes that were never read.
    std::string bytes(static_cast<std::size_t>(std::min(size_ - offset, allowed)), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const std::size_t count =
          archive_.ReadAt(offset + filled, bytes.data() + filled, bytes.size() - filled);
      if (count == 0) break;
      filled += count;
    }
    bytes.resize(filled);
    bytes_read_ += filled;
    window_ = std::move(bytes);
    window_offset_ = offset;
    if (filled == 0) {
      Fail("the file ended before its size");
      return false;
    }
    return true;
  }

  zip_int64_t Fail(const char* why) noexcept {
    try {
      if (failure_.empty()) failure_ = why;
    } catch (...) {
      // Out of memory for the text: libzip's own error stands.
    }
    zip_.error_set(&error_, ZIP_ER_READ, 0);
    return -1;
  }

  const ZipLibrary& zip_;
  ArchiveSource& archive_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t window_offset_ = 0;
  std::string window_;
  std::uint64_t bytes_read_ = 0;
  zip_error_t error_;
  std::string failure_;
};

struct ArchiveCloser {
  const ZipLibrary* zip;
  void operator()(zip_t* archive) const { zip->discard(archive); }
};
using OpenArchive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string OpenFailureText(const ZipLibrary& zip, zip_error_t& error) {
  switch (zip.error_code_zip(&error)) {
    case ZIP_ER_NOZIP:
      return "not a ZIP archive";
    case ZIP_ER_INCONS:
      return "its central directory does not fit the file (damaged or cut short)";
    case ZIP_ER_MULTIDISK:
      return "one part of an archive split over several disks";
    case ZIP_ER_EOF:
      return "the file ended before its size";
    // libzip's "no such file" for a record whose sizes of 0xFFFFFFFF call
    // for a ZIP64 field it does not have.
    case ZIP_ER_NOENT:
      return "its central directory gives sizes past the file";
    case ZIP_ER_MEMORY:
      return "too large to list in memory";
    default:
      return std::string("libzip: ") + zip.error_strerror(&error);
  }
}

// The archive opened for reading, or nothing with `why` set.
OpenArchive Open(const ZipLibrary& zip, ArchiveWindow& window, std::string& why) {
  zip_error_t error;
  zip.error_init(&error);
  zip_source_t* source = zip.source_function_create(&ArchiveWindow::Call, &window, &error);
  zip_t* archive = source == nullptr ? nullptr : zip.open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    why = window.failure().empty() ? OpenFailureText(zip, error) : window.failure();
    if (source != nullptr) zip.source_free(source);
  }
  zip.error_fini(&error);
  return OpenArchive(archive, ArchiveCloser{&zip});
}

std::string_view BaseName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool IsFolder(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool IsIgnored(std::string_view name, const std::vector<std::string>& ignored_members) {
  const std::string_view base = BaseName(name);
  const auto same = [base](std::string_view ignored) { return EqualIgnoringCase(base, ignored); };
  return std::any_of(kAddedMembers.begin(), kAddedMembers.end(), same) ||
         std::any_of(ignored_members.begin(), ignored_members.end(), same);
}

// A day that a date column can name: from 1980 (DOS has no earlier date)
// to 11-17-2065.
std::optional<DayNumber> NameableDay(DayNumber day) {
  if (day == InvalidDay || day < 1 || DayToDate(day).front() == '%') return std::nullopt;
  return day;
}

// The day of a member's DOS date field, which carries no time zone: the
// same on every machine. The date 0 (unset) and fields no calendar has
// (month 13, February 30) are no date.
std::optional<DayNumber> DayOfDosDate(std::uint16_t dos_date) {
  if (dos_date == 0) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", (dos_date >> 5) & 0xF, dos_date & 0x1F,
                1980 + (dos_date >> 9));
  return NameableDay(DateToDay(text));
}

// The day of an extended timestamp, in UTC, so that it too is the same in
// every zone.
std::optional<DayNumber> DayOfUnixTime(std::int64_t seconds) {
  constexpr std::int64_t kDaysBefore1980 = 3652;  // from 1970-01-01 to 1980-01-01
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86'399) / 86'400;
  const std::int64_t day = days - kDaysBefore1980 + 1;
  if (day < 1 || day > 32'767) return std::nullopt;
  return NameableDay(static_cast<DayNumber>(day));
}

// A member's day: its DOS date, or where that is none its extended
// timestamp's.
std::optional<DayNumber> DayOfMember(const MemberDateFields& fields) {
  if (const std::optional<DayNumber> day = DayOfDosDate(fields.dos_date)) return day;
  if (fields.extended_time) return DayOfUnixTime(*fields.extended_time);
  return std::nullopt;
}

// MM-DD-YY, as a listing's date column holds a date.
std::string DateColumnText(DayNumber day) {
  const std::string date = DayToDate(day);
  return date.substr(0, 6) + date.substr(8, 2);
}

std::string ControlByteError(std::string_view name, zip_uint64_t index) {
  const auto bad = std::find_if(name.begin(), name.end(), IsControlByte);
  if (bad == name.end()) return {};
  return "member " + std::to_string(index + 1) + "'s name holds the control byte " + HexByte(*bad);
}

// The date fields of the members libzip lists, record for record. libzip
// gives a member's time only as local time made from the DOS fields, which
// a zone that skipped a day cannot give back.
std::vector<MemberDateFields> DateFieldsOf(ArchiveWindow& window, zip_uint64_t count,
                                           std::string& why) {
  const ArchiveBytes read = [&window](std::uint64_t offset, std::size_t size, std::string& bytes) {
    return window.ReadBytes(offset, size, bytes);
  };
  std::optional<std::vector<MemberDateFields>> fields =
      ReadMemberDateFields(read, window.size(), count);
  if (fields) return std::move(*fields);
  why = window.failure().empty() ? "its central directory's records cannot be read"
                                 : window.failure();
  return {};
}

ArchiveDateReading NewestOfMembers(const ZipLibrary& zip, zip_t* archive, ArchiveWindow& window,
                                   const std::vector<std::string>& ignored_members) {
  ArchiveDateReading reading;
  const auto count = static_cast<zip_uint64_t>(zip.get_num_entries(archive, 0));
  std::string why;
  const std::vector<MemberDateFields> dates = DateFieldsOf(window, count, why);
  if (!why.empty()) return {InvalidDay, {}, why};
  for (zip_uint64_t index = 0; index < count; ++index) {
    zip_stat_t member;
    if (zip.stat_index(archive, index, ZIP_FL_ENC_RAW, &member) != 0 ||
        (member.valid & ZIP_STAT_NAME) == 0) {
      return {InvalidDay, {}, "member " + std::to_string(index + 1) + " cannot be listed"};
    }
    const std::string_view name = member.name;
    if (std::string error = ControlByteError(name, index); !error.empty()) {
      return {InvalidDay, {}, error};
    }
    if (IsFolder(name) || IsIgnored(name, ignored_members)) continue;
    const std::optional<DayNumber> day = DayOfMember(dates[index]);
    if (day && (reading.day == InvalidDay || *day > reading.day)) reading.day = *day;
  }
  if (reading.day != InvalidDay) reading.date = DateColumnText(reading.day);
  return reading;
}

}  // namespace

ArchiveDateReading ReadNewestMemberDate(ArchiveSource& archive,
                                        const std::vector<std::string>& ignored_members) {
  std::uint64_t size = 0;
  try {
    size = archive.Size();
  } catch (const std::exception& failure) {
    return {InvalidDay, {}, failure.what()};
  }
  if (size == 0) return {InvalidDay, {}, "an empty file, not a ZIP archive"};
  std::string why;
  const ZipLibrary* zip = LoadedZipLibrary(why);
  if (zip == nullptr) return {InvalidDay, {}, why};
  ArchiveWindow window(*zip, archive, size);
  const OpenArchive opened = Open(*zip, window, why);
  if (!opened) return {InvalidDay, {}, why};
  return NewestOfMembers(*zip, opened.get(), window, ignored_members);
}

}  // namespace dabrin
