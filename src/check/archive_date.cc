#include "check/archive_date.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "listing/listing_text.h"

namespace dabrin {

namespace {

// What libzip reads of the archive, through one window of bytes held in
// memory. A read outside the window fills it from that offset to the end of
// the archive, so that the central directory, which lies just before the
// end, comes in one read however many records libzip asks for one by one.
class ArchiveWindow {
 public:
  ArchiveWindow(ArchiveSource& archive, std::uint64_t size) : archive_(archive), size_(size) {
    zip_error_init(&error_);
  }
  ~ArchiveWindow() { zip_error_fini(&error_); }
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
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_SEEK:
        return Seek(data, length);
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t Stat(void* data, zip_uint64_t length) {
    auto* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
    if (status == nullptr) return -1;
    zip_stat_init(status);
    status->size = size_;
    status->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
  }

  zip_int64_t Seek(void* data, zip_uint64_t length) {
    const zip_int64_t position =
        zip_source_seek_compute_offset(position_, size_, data, length, &error_);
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
    zip_error_set(&error_, ZIP_ER_READ, 0);
    return -1;
  }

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
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using OpenArchive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string OpenFailureText(zip_error_t& error) {
  switch (zip_error_code_zip(&error)) {
    case ZIP_ER_NOZIP:
      return "not a ZIP archive";
    case ZIP_ER_INCONS:
      return "its central directory does not fit the file (damaged or cut short)";
    case ZIP_ER_MULTIDISK:
      return "one part of an archive split over several disks";
    case ZIP_ER_EOF:
      return "the file ended before its size";
    case ZIP_ER_MEMORY:
      return "too large to list in memory";
    default:
      return std::string("libzip: ") + zip_error_strerror(&error);
  }
}

// The archive opened for reading, or nothing with `why` set.
OpenArchive Open(ArchiveWindow& window, std::string& why) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&ArchiveWindow::Call, &window, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    why = window.failure().empty() ? OpenFailureText(error) : window.failure();
    if (source != nullptr) zip_source_free(source);
  }
  zip_error_fini(&error);
  return OpenArchive(archive);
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

// The day of a member's DOS date. libzip makes the time with mktime from the
// DOS fields as local time, so localtime, in the same process and zone,
// gives the fields back: the day is the DOS date's whatever the zone. Only
// a time in the hour that a zone skips when its clocks go forward moves on
// by that hour, to the next day only where clocks jump from 23:00; fields
// no calendar has are moved on by mktime (month 13 is January). A date
// before 1980 is none DOS can hold (the unset date 0 comes out as
// 11-30-1979); one after the last that a date column can name (11-17-2065)
// counts as none either.
std::optional<DayNumber> DayOfMember(std::time_t modified) {
  std::tm fields;
  if (localtime_r(&modified, &fields) == nullptr || fields.tm_year < 80) return std::nullopt;
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", fields.tm_mon + 1, fields.tm_mday,
                fields.tm_year + 1900);
  const DayNumber day = DateToDay(text);
  if (day == InvalidDay || DayToDate(day).front() == '%') return std::nullopt;
  return day;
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

ArchiveDateReading NewestOfMembers(zip_t* archive,
                                   const std::vector<std::string>& ignored_members) {
  ArchiveDateReading reading;
  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
  for (zip_uint64_t index = 0; index < count; ++index) {
    zip_stat_t member;
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &member) != 0 ||
        (member.valid & ZIP_STAT_NAME) == 0) {
      return {InvalidDay, {}, "member " + std::to_string(index + 1) + " cannot be listed"};
    }
    const std::string_view name = member.name;
    if (std::string error = ControlByteError(name, index); !error.empty()) {
      return {InvalidDay, {}, error};
    }
    if (IsFolder(name) || IsIgnored(name, ignored_members)) continue;
    if ((member.valid & ZIP_STAT_MTIME) == 0) continue;
    const std::optional<DayNumber> day = DayOfMember(member.mtime);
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
  ArchiveWindow window(archive, size);
  std::string why;
  const OpenArchive opened = Open(window, why);
  if (!opened) return {InvalidDay, {}, why};
  return NewestOfMembers(opened.get(), ignored_members);
}

}  // namespace dabrin
