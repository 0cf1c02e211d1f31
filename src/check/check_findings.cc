/*
 * Turns the comparison of a listing's ZIP entries with the files on disk into lines of text.
 * CheckListing takes the entries in order and gives each an EntryFindings, which appends prefixed
 * lines to the one shared ListingFindings. CheckFile goes from presence to hidden copies to size
 * and date, returning where the later questions no longer apply; CheckDuplicates runs whatever
 * CheckFile found. The ListedNames passed in must already hold the whole board, or names repeated
 * in listings added later go untold.
 */
#include "check/check_findings.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "listing/entry_rules.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

// ListingsWith returns a reference, so its answer for an unknown name has to be an object that
// outlives the call.
const std::vector<std::string> kNoListings;

std::string ShownDateColumn(std::string_view date_column) {
  const std::string_view text = WithoutTrailingBlanks(date_column);
  return text.empty() ? "blank" : ShownInReport(text);
}

// Holds the listing's findings by reference, so they must outlive it. NotChecked adds a line along
// with its count, which lets CheckReport subtract not_checked from the number of lines.
class EntryFindings {
 public:
  EntryFindings(std::string_view listing_name, const ListedZip& entry, ListingFindings& findings)
      : prefix_(std::string(listing_name) + ": " + ShownInReport(entry.name) + ": "),
        findings_(findings) {}

  void Add(const std::string& finding) { findings_.lines.push_back(prefix_ + finding); }
  void NotChecked(const std::string& why) {
    Add("not checked: " + why);
    ++findings_.not_checked;
  }

 private:
  std::string prefix_;
  ListingFindings& findings_;
};

// "W:\ULW\ is not there", or "W:\ULW\, V:\CD\ are not there".
std::string AwayText(const std::vector<std::string>& away) {
  std::string text;
  for (const std::string& dos_path : away)
    text += (text.empty() ? "" : ", ") + ShownInReport(dos_path);
  return text + (away.size() == 1 ? " is not there" : " are not there");
}

// Where the file compared is: its DOS path and its path on this machine.
std::string Compared(const FoundFile& file) {
  return " (" + ShownInReport(file.dos_path) + ", " + ShownInReport(file.path) + ")";
}

bool MarkedDeleted(std::string_view date_column) {
  const std::string_view mark = WithoutTrailingBlanks(date_column);
  return mark == "DELETED" || mark == "DELETE";
}

// The size and the newest member's date of the file found, against the
// entry's.
void CheckFound(const ListedZip& entry, const FoundFile& file, bool not_on_line,
                ArchiveDates& archives, EntryFindings& findings) {
  if (entry.size && *entry.size != file.size) {
    findings.Add("size " + std::to_string(*entry.size) + " in the listing, " +
                 std::to_string(file.size) + " on disk" + Compared(file));
  }
  // Asked even when the entry is marked as not on line, so that an unreadable archive is still
  // told; only the date comparison is skipped.
  const ArchiveDateReading archive = archives.NewestMemberDate(file);
  if (!archive.error.empty()) {
    findings.Add("cannot read the archive: " + archive.error + Compared(file));
  } else if (archive.day != InvalidDay && !not_on_line &&
             DateToDay(entry.date_column) != archive.day) {
    findings.Add("archive's newest member " + archive.date + ", date column " +
                 ShownDateColumn(entry.date_column) + Compared(file));
  }
}

// The findings of the file on disk: its presence, the copies it hides, its
// size and its date.
void CheckFile(const ListedZip& entry, const DownloadIndex& downloads, ArchiveDates& archives,
               EntryFindings& findings) {
  const bool not_on_line = HoldsUnavailableMark(entry.date_column);
  const std::optional<FoundFile> file = downloads.Find(entry.name);
  // The file may be in a directory that is away, so "missing" would claim too much. An entry
  // marked as not on line gets no line here.
  if (!file && !not_on_line && !downloads.Away().empty()) {
    findings.NotChecked(AwayText(downloads.Away()));
    return;
  }
  // Must come before the test for a regular file: DownloadDirectories stores a loop with regular
  // false, so it would be told as "not a regular file", or not at all under a not-on-line mark.
  if (file && file->symlink_loop) {
    findings.Add("a symlink loop" + Compared(*file));
    return;
  }
  if (!file || !file->regular) {
    if (!not_on_line) findings.Add(file ? "not a regular file" : "missing");
    return;
  }
  // A directory named twice does not hide its own file.
  std::vector<std::string> told = {file->path};
  for (const FoundFile& hidden : downloads.Hidden(entry.name)) {
    if (std::find(told.begin(), told.end(), hidden.path) != told.end()) continue;
    told.push_back(hidden.path);
    findings.Add(ShownInReport(file->dos_path) + " hides " + ShownInReport(hidden.dos_path));
  }
  if (MarkedDeleted(entry.date_column)) {
    findings.Add("marked " + std::string(WithoutTrailingBlanks(entry.date_column)) +
                 ", still on disk" + Compared(*file));
    return;
  }
  CheckFound(entry, *file, not_on_line, archives, findings);
}

// The board holds a listing once per name, so a repeat within this listing shows only through
// listed_before. With a name twice in LISTING1 and once in LISTING2, LISTING1's first entry gets
// "also in LISTING2", its second "also in LISTING1" and "also in LISTING2". The listing name must
// be spelled as it was given to ListedNames::Add, or the listing counts as another.
void CheckDuplicates(std::string_view listing_name, const ListedZip& entry, bool listed_before,
                     const ListedNames& board, EntryFindings& findings) {
  if (listed_before) findings.Add("also in " + std::string(listing_name));
  for (const std::string& other : board.ListingsWith(entry.name)) {
    if (other != listing_name) findings.Add("also in " + other);
  }
}

}  // namespace

std::string ShownInReport(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would reach %o as a negative int and print more
    // than three digits. As unsigned, 0x84 gives \204 and 0x1B gives \033.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    shown += escape;
  }
  return shown;
}

void ListedNames::Add(const std::string& listing, const std::vector<ListedZip>& entries) {
  for (const ListedZip& entry : entries) {
    std::vector<std::string>& listings = listings_[CaseBlindKey(entry.name)];
    if (std::find(listings.begin(), listings.end(), listing) == listings.end()) {
      listings.push_back(listing);
    }
  }
}

const std::vector<std::string>& ListedNames::ListingsWith(std::string_view name) const {
  const auto found = listings_.find(CaseBlindKey(name));
  return found == listings_.end() ? kNoListings : found->second;
}

ListingFindings CheckListing(std::string_view listing_name, const std::vector<ListedZip>& entries,
                             const DownloadIndex& downloads, const ListedNames& board,
                             ArchiveDates& archives) {
  ListingFindings lines;
  std::unordered_set<std::string> seen;
  for (const ListedZip& entry : entries) {
    EntryFindings findings(listing_name, entry, lines);
    CheckFile(entry, downloads, archives, findings);
    const bool listed_before = !seen.insert(CaseBlindKey(entry.name)).second;
    CheckDuplicates(listing_name, entry, listed_before, board, findings);
  }
  return lines;
}

}  // namespace dabrin
