#include "files/dir_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/file_error.h"
#include "files/retrying.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

constexpr std::size_t kListingPathWidth = 30;
constexpr std::size_t kDownloadPathWidth = 30;
constexpr std::size_t kDescriptionWidth = 35;

// A field's text: up to its first NUL, without trailing blanks.
std::string FieldText(std::string_view field) {
  return std::string(WithoutTrailingBlanks(field.substr(0, field.find('\0'))));
}

// Replaces each %NAME% of the path; on a variable that is not set, returns
// false with its name in `unset_name`.
bool ExpandEnvironmentNames(std::string_view path, const EnvironmentLookup& environment,
                            std::string& expanded, std::string& unset_name) {
  expanded.clear();
  std::size_t next = 0;
  while (next < path.size()) {
    const std::size_t open = path.find('%', next);
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : path.find('%', open + 1);
    if (close == std::string_view::npos) break;
    expanded.append(path.substr(next, open - next));
    const std::string name(path.substr(open + 1, close - open - 1));
    if (name.empty()) {
      expanded.push_back('%');
    } else if (std::optional<std::string> value = environment(name)) {
      expanded.append(*value);
    } else {
      unset_name = name;
      return false;
    }
    next = close + 1;
  }
  expanded.append(path.substr(next));
  return true;
}

DirListEntry ParseRecord(std::string_view record, std::size_t number,
                         const EnvironmentLookup& environment) {
  DirListEntry entry;
  entry.record = number;
  const std::string stored_path = FieldText(record.substr(0, kListingPathWidth));
  entry.download_path = FieldText(record.substr(kListingPathWidth, kDownloadPathWidth));
  entry.description =
      FieldText(record.substr(kListingPathWidth + kDownloadPathWidth, kDescriptionWidth));
  entry.sort_type = record[kDirListRecordSize - 1];
  std::string unset_name;
  if (!ExpandEnvironmentNames(stored_path, environment, entry.listing_path, unset_name)) {
    entry.listing_path = stored_path;
    entry.error = "record " + std::to_string(number) + ": %" + unset_name + "% in \"" +
                  stored_path + "\" is not set";
  }
  return entry;
}

DirListReading Refused(const std::string& path, const std::string& why) {
  DirListReading reading;
  reading.error = path + ": " + why;
  return reading;
}

DirListReading RefusedForErrno(const std::string& path, int error) {
  return Refused(path, ErrorMessageText(FatalCodeForErrno(error, path)));
}

constexpr int kNotRegular = -1;
constexpr int kTooLarge = -2;

// Reads the whole file into `bytes`: 0, an errno value, kNotRegular or kTooLarge.
int ReadRegularFile(int fd, std::string& bytes) {
  struct stat status;
  if (Retrying([&] { return fstat(fd, &status); }) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return kNotRegular;
  char buffer[16 * 1024];
  ssize_t count;
  while ((count = Retrying([&] { return read(fd, buffer, sizeof buffer); })) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > kDirListMaxSize) return kTooLarge;
  }
  return count < 0 ? errno : 0;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

DirListReading ParseDirList(std::string_view bytes, std::string_view file_name,
                            const EnvironmentLookup& environment) {
  DirListReading reading;
  if (bytes.size() % kDirListRecordSize != 0) {
    reading.error = std::string(file_name) + ": " + std::to_string(bytes.size()) +
                    " bytes, not a whole number of 96-byte records";
    return reading;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kDirListRecordSize) {
    const std::string_view record = bytes.substr(at, kDirListRecordSize);
    if (FieldText(record.substr(0, kListingPathWidth)).empty()) continue;
    reading.entries.push_back(ParseRecord(record, at / kDirListRecordSize + 1, environment));
  }
  return reading;
}

DirListReading ReadDirList(const std::string& path, const EnvironmentLookup& environment) {
  const int fd =
      Retrying([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return RefusedForErrno(path, errno);
  std::string bytes;
  const int error = ReadRegularFile(fd, bytes);
  close(fd);
  if (error == kNotRegular) return Refused(path, "not a regular file");
  if (error == kTooLarge) return Refused(path, "too large for a DIR.LST file");
  if (error != 0) return RefusedForErrno(path, error);
  return ParseDirList(bytes, path, environment);
}

}  // namespace dabrin
