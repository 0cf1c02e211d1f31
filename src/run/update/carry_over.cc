// A restore's listing: the backup, and after it every entry the board added
// to the listing since the backup was made. Entries are told apart by the
// file name of their entry line; an entry the listing has and the backup
// lacks is an upload made since, carried over as it stands with its
// continuation lines, so that putting the backup back loses no upload.

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/file_error.h"
#include "files/listing_files.h"
#include "listing/entry_rules.h"
#include "listing/line_reader.h"
#include "run/update/listing_job.h"
#include "run/update/stop_checked.h"

namespace dabrin {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

using EntryNames = std::unordered_set<std::string>;

// The file name in columns 1-12 of an entry line, in capitals: DOS names
// know no case.
std::string EntryName(std::string_view entry_line) {
  std::string name(WithoutTrailingBlanks(Columns(entry_line, 1, kFileNameWidth)));
  for (char& c : name)
    c = AsciiUpper(c);
  return name;
}

// The backup as it is read, copied as it stands to the restored listing up
// to its end-of-file mark, which the restored listing gets after the entries
// carried over; what lies after the mark no reader sees, and is left out.
class BackupCopy : public ByteSource {
 public:
  BackupCopy(ByteSource& backup, ByteSink& restored) : backup_(backup), restored_(restored) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t count = backup_.Read(buffer, size);
    if (marked_ || count == 0) return count;
    const void* mark = std::memchr(buffer, LineReader::kEndOfFileMark, count);
    const std::size_t copied =
        mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - buffer) : count;
    marked_ = mark != nullptr;
    if (copied > 0) {
      restored_.Write(buffer, copied);
      ends_with_line_end_ = copied >= 2 && buffer[copied - 2] == '\r' && buffer[copied - 1] == '\n';
      empty_ = false;
    }
    return count;
  }

  // The entries carried over start on a line of their own.
  bool NeedsLineEnd() const { return !empty_ && !ends_with_line_end_; }
  bool marked() const { return marked_; }

 private:
  ByteSource& backup_;
  ByteSink& restored_;
  bool marked_ = false;
  bool empty_ = true;
  bool ends_with_line_end_ = false;
};

// Without CR LF the lines, and so the entries, cannot be told apart.
void CheckLineEnds(const LineReader& reader, const std::string& which) {
  if (reader.LineFeedsOnly()) throw UpdateRefused(which + kLineFeedsOnly);
}

bool LacksSome(const EntryNames& names, const EntryNames& lacking) {
  for (const std::string& name : names) {
    if (!lacking.contains(name)) return true;
  }
  return false;
}

EntryNames CopyBackup(ListingJob& job, BackupCopy& copy) {
  StopCheckedSource source(copy, job.stop);
  LineReader reader(source, kReadBuffer);
  EntryNames names;
  while (reader.HasFurtherLine()) {
    const std::string_view line = reader.ReadLine();
    if (IsEntryLine(line)) names.insert(EntryName(line));
  }
  CheckLineEnds(reader, "the backup " + job.restore_from + " is refused: ");
  return names;
}

// A line of the listing, all its parts, with the line end of the format.
void CopyLine(LineReader& reader, std::string_view line, ByteSink& restored) {
  restored.Write(line.data(), line.size());
  while (reader.LineGoesOn()) {
    const std::string_view more = reader.ReadMore();
    restored.Write(more.data(), more.size());
  }
  restored.Write("\r\n", 2);
}

// The listing's entries that the backup lacks are written after it; the
// listing's entry names are given back.
EntryNames CarryOver(ListingJob& job, ListingFile& listing, const EntryNames& backup_names,
                     ByteSink& restored) {
  StopCheckedSource source(listing, job.stop);
  LineReader reader(source, kReadBuffer);
  EntryNames names;
  bool carrying = false;
  while (reader.HasFurtherLine()) {
    const std::string_view line = reader.ReadLine();
    if (IsEntryLine(line)) {
      std::string name = EntryName(line);
      carrying = !backup_names.contains(name);
      if (carrying) job.carried.push_back(name);
      names.insert(std::move(name));
    } else if (!IsContinuationLine(line)) {
      carrying = false;
    }
    if (carrying) CopyLine(reader, line, restored);
  }
  CheckLineEnds(reader, "");
  return names;
}

// The backup's entries that the listing lacks, in the backup's order.
void NoteDeletedSince(ListingJob& job, const EntryNames& listing_names) {
  InputFile backup(job.calls, job.restore_from);
  StopCheckedSource source(backup, job.stop);
  LineReader reader(source, kReadBuffer);
  EntryNames named;
  while (reader.HasFurtherLine()) {
    const std::string_view line = reader.ReadLine();
    if (!IsEntryLine(line)) continue;
    std::string name = EntryName(line);
    if (!listing_names.contains(name) && named.insert(name).second)
      job.deleted_since.push_back(std::move(name));
  }
}

}  // namespace

// The work file gets the backup and the entries carried over; with none to
// carry over, the backup itself takes the listing's place and the work file
// is left empty.
void WriteRestoredListing(ListingJob& job) {
  WorkFile& restored = *job.work_file;
  restored.Restart();
  StopCheckedSink sink(restored, job.stop);
  InputFile backup(job.calls, job.restore_from);
  BackupCopy copy(backup, sink);
  const EntryNames backup_names = CopyBackup(job, copy);
  if (copy.NeedsLineEnd()) sink.Write("\r\n", 2);
  ListingFile listing(job.calls, job.names.listing);
  const EntryNames listing_names = CarryOver(job, listing, backup_names, sink);
  job.read = listing.identity();
  if (LacksSome(backup_names, listing_names)) NoteDeletedSince(job, listing_names);
  if (job.carried.empty()) {
    restored.Restart();
    return;
  }
  if (copy.marked()) sink.Write(&LineReader::kEndOfFileMark, 1);
  restored.Flush();
  restored.TakeAttributes(listing);
}

}  // namespace dabrin
