// A restore's listing: the backup, and after it every entry the board added
// to the listing since the backup was made. Entries are told apart by the
// file name of their entry line; an entry the listing has and the backup
// lacks is an upload made since, carried over as it stands with its
// continuation lines, so that putting the backup back loses no upload.
//
// The names are compared first, without writing anything: most restores
// carry nothing over and put the backup file itself back. Each name is
// held in its 12 columns, sorted, so that a board's largest listing costs a
// few megabytes.

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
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

// The file name in columns 1-12 of an entry line, blank-padded, in
// capitals: DOS names know no case.
using EntryName = std::array<char, kFileNameWidth>;

EntryName NameOf(std::string_view entry_line) {
  EntryName name;
  name.fill(' ');
  const std::string_view columns = Columns(entry_line, 1, kFileNameWidth);
  for (std::size_t i = 0; i < columns.size(); ++i)
    name[i] = AsciiUpper(columns[i]);
  return name;
}

std::string TextOf(const EntryName& name) {
  return std::string(WithoutTrailingBlanks(std::string_view(name.data(), name.size())));
}

class EntryNames {
 public:
  void Add(const EntryName& name) { names_.push_back(name); }
  void Seal() {
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  }
  bool Has(const EntryName& name) const {
    return std::binary_search(names_.begin(), names_.end(), name);
  }
  // True when one of these names is not among `others`.
  bool LacksSomeOf(const EntryNames& others) const {
    return std::any_of(names_.begin(), names_.end(),
                       [&](const EntryName& name) { return !others.Has(name); });
  }

 private:
  std::vector<EntryName> names_;
};

// Without CR LF the lines, and so the entries, cannot be told apart.
void CheckLineEnds(const LineReader& reader, const std::string& which) {
  if (reader.LineFeedsOnly())
    throw UpdateRefused(which +
                        "its lines end in LF only; PCBoard listings end in CR LF "
                        "(convert it with unix2dos, from the dos2unix package)");
}

EntryNames BackupNames(ListingJob& job) {
  InputFile backup(job.calls, job.restore_from);
  StopCheckedSource source(backup, job.stop);
  LineReader reader(source, kReadBuffer);
  EntryNames names;
  while (reader.HasFurtherLine()) {
    const std::string_view line = reader.ReadLine();
    if (IsEntryLine(line)) names.Add(NameOf(line));
  }
  CheckLineEnds(reader, "the backup " + job.restore_from + " is refused: ");
  names.Seal();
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

// Notes the listing's entries that the backup lacks and, given `restored`,
// writes them there; the listing's entry names are given back.
EntryNames CarryOver(ListingJob& job, ListingFile& listing, const EntryNames& backup_names,
                     ByteSink* restored) {
  StopCheckedSource source(listing, job.stop);
  LineReader reader(source, kReadBuffer);
  EntryNames names;
  job.carried.clear();
  bool carrying = false;
  while (reader.HasFurtherLine()) {
    const std::string_view line = reader.ReadLine();
    if (IsEntryLine(line)) {
      const EntryName name = NameOf(line);
      carrying = !backup_names.Has(name);
      if (carrying) job.carried.push_back(TextOf(name));
      names.Add(name);
    } else if (!IsContinuationLine(line)) {
      carrying = false;
    }
    if (carrying && restored) CopyLine(reader, line, *restored);
  }
  CheckLineEnds(reader, "");
  names.Seal();
  return names;
}

// The backup's entries that the listing lacks, in the backup's order.
void NoteDeletedSince(ListingJob& job, const EntryNames& listing_names) {
  InputFile backup(job.calls, job.restore_from);
  StopCheckedSource source(backup, job.stop);
  LineReader reader(source, kReadBuffer);
  std::set<EntryName> named;
  while (reader.HasFurtherLine()) {
    const std::string_view line = reader.ReadLine();
    if (!IsEntryLine(line)) continue;
    const EntryName name = NameOf(line);
    if (!listing_names.Has(name) && named.insert(name).second)
      job.deleted_since.push_back(TextOf(name));
  }
}

// The backup as it stands up to its end-of-file mark, which the restored
// listing gets after the entries carried over (what lies after the mark no
// reader sees, and is left out); the entries start on a line of their own.
// True when the backup had the mark.
bool CopyBackup(ListingJob& job, ByteSink& restored) {
  InputFile backup(job.calls, job.restore_from);
  std::vector<char> buffer(kReadBuffer);
  char last[2] = {'\r', '\n'};
  bool marked = false;
  for (std::size_t count; !marked && (count = backup.Read(buffer.data(), buffer.size())) > 0;) {
    job.stop();
    const void* mark = std::memchr(buffer.data(), LineReader::kEndOfFileMark, count);
    marked = mark != nullptr;
    if (marked) count = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer.data());
    restored.Write(buffer.data(), count);
    if (count >= 2) {
      std::memcpy(last, buffer.data() + count - 2, 2);
    } else if (count == 1) {
      last[0] = last[1];
      last[1] = buffer[0];
    }
  }
  if (last[0] != '\r' || last[1] != '\n') restored.Write("\r\n", 2);
  return marked;
}

}  // namespace

// With entries to carry over, the work file gets the backup and them;
// with none, the backup itself takes the listing's place and nothing is
// written.
void WriteRestoredListing(ListingJob& job) {
  const EntryNames backup_names = BackupNames(job);
  {
    ListingFile listing(job.calls, job.names.listing);
    if (LeaseListing(job, listing.descriptor()) == ListingLease::Taken::Held) listing.HandOver();
    const EntryNames listing_names = CarryOver(job, listing, backup_names, nullptr);
    job.read = listing.identity();
    if (backup_names.LacksSomeOf(listing_names)) NoteDeletedSince(job, listing_names);
  }
  if (job.carried.empty()) return;
  WorkFile& restored = *job.work_file;
  restored.Restart();
  StopCheckedSink sink(restored, job.stop);
  const bool marked = CopyBackup(job, sink);
  // Read again for what it holds now, under a lease taken anew: a change
  // since the first look is carried over too, or found by the commit.
  ListingFile listing(job.calls, job.names.listing);
  if (LeaseListing(job, listing.descriptor()) == ListingLease::Taken::Held) listing.HandOver();
  CarryOver(job, listing, backup_names, &sink);
  job.read = listing.identity();
  if (marked) sink.Write(&LineReader::kEndOfFileMark, 1);
  restored.Flush();
  restored.TakeAttributes(listing);
}

}  // namespace dabrin
