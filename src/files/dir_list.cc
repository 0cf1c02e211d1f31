/*
 * Splits a listing directory file into 96-byte records and fills in the environment variables in
 * each listing path. A size that is no multiple of 96 refuses the whole file, while an unset
 * variable marks just its own entry. The environment comes in as a function, so the parser itself
 * never touches the process's variables.
 */
#include "files/dir_list.h"

#include <cstdlib>

#include "files/board_file.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

constexpr std::size_t kListingPathWidth = 30;
constexpr std::size_t kDownloadPathWidth = 30;
constexpr std::size_t kDescriptionWidth = 35;

// A field's text: up to its first NUL, without trailing blanks.
std::string FieldText(std::string_view field) {
  // Without a NUL the find gives npos and the whole width is text, so a full field needs no
  // terminator.
  return std::string(WithoutTrailingBlanks(field.substr(0, field.find('\0'))));
}

DirListEntry ParseRecord(std::string_view record, std::size_t number,
                         const EnvironmentLookup& environment) {
  DirListEntry entry;
  entry.record = number;
  const std::string stored_path = FieldText(record.substr(0, kListingPathWidth));
  entry.download_path = FieldText(record.substr(kListingPathWidth, kDownloadPathWidth));
  entry.description =
      FieldText(record.substr(kListingPathWidth + kDownloadPathWidth, kDescriptionWidth));
  // The sort type is the record's last byte, at offset 30 + 30 + 35 = 95.
  entry.sort_type = record[kDirListRecordSize - 1];
  std::string unset_name;
  if (!ExpandEnvironmentNames(stored_path, environment, entry.listing_path, unset_name)) {
    // The failed expansion may have left the part before the unset name in the path, so the stored
    // text takes its place.
    entry.listing_path = stored_path;
    entry.error = "record " + std::to_string(number) + ": %" + unset_name + "% in \"" +
                  stored_path + "\" is not set";
  }
  return entry;
}

}  // namespace

// The output is cleared first, so the path must not be a view into it. With PCB set to C:\PCB,
// "%PCB%\A%%B" becomes "C:\PCB\A%B". A variable set to an empty text counts as set and adds
// nothing. After a false return the output holds only what came before the unset name.
bool ExpandEnvironmentNames(std::string_view path, const EnvironmentLookup& environment,
                            std::string& expanded, std::string& unset_name) {
  expanded.clear();
  std::size_t next = 0;
  while (next < path.size()) {
    const std::size_t open = path.find('%', next);
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : path.find('%', open + 1);
    // No closing "%" is left, so the rest, with any lone "%", is copied after the loop.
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
    // Skipped records count too: the one at offset 192 is record 3 whatever came before it.
    reading.entries.push_back(ParseRecord(record, at / kDirListRecordSize + 1, environment));
  }
  return reading;
}

DirListReading ReadDirList(FileCalls& calls, const std::string& path,
                           const EnvironmentLookup& environment) {
  const BoardFileReading file = ReadBoardFile(calls, path, kDirListMaxSize, "a DIR.LST file");
  if (!file.error.empty()) {
    DirListReading reading;
    reading.error = file.error;
    return reading;
  }
  return ParseDirList(file.bytes, path, environment);
}

}  // namespace dabrin
