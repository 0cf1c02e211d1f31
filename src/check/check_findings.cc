/*
 * Compares a listing's ZIP entries with the files on disk and with the board's listings, gathering
 * one text line per difference. For each entry, CheckListing makes an EntryFindings that appends
 * to the shared result, then runs CheckFile before CheckDuplicates, so findings about the file
 * come first. ListedNames has to be filled before the checks, since a listing added later is not
 * named in results already made.
 */
#include "check/check_findings.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "listing/entry_rules.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

// ListingsWith returns a reference, so an unknown name needs an empty vector that outlives the
// call.
const std::vector<std::string> kNoListings;

// The text with each control byte written as \xNN, so that no byte of a
// listing acts on the terminal that shows the report.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (IsControlByte(c)) {
      char escape[8];
      // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is
      // signed and print as eight hex digits.
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ShownDateColumn(std::string_view date_column) {
  const std::string_view text = WithoutTrailingBlanks(date_column);
  return text.empty() ? "blank" : Shown(text);
}

class EntryFindings {
 public:
  EntryFindings(std::string_view listing_name, const ListedZip& entry,
                std::vector<std::string>& lines)
      : prefix_(std::string(listing_name) + ": " + Shown(entry.name) + ": "), lines_(lines) {}

  void Add(const std::string& finding) { lines_.push_back(prefix_ + finding); }

 private:
  std::string prefix_;
  std::vector<std::string>& lines_;
};

// The findings of the file on disk: its presence, its size and its date.
void CheckFile(const ListedZip& entry, const DownloadIndex& downloads, ArchiveDates& archives,
               EntryFindings& findings) {
  // The mark silences a missing file and a differing date, but a file that is found still has its
  // size compared and its archive read.
  const bool not_on_line = HoldsUnavailableMark(entry.date_column);
  const std::optional<FoundFile> file = downloads.Find(entry.name);
  if (!file || !file->regular) {
    if (!not_on_line) findings.Add(file ? "not a regular file" : "missing");
    return;
  }
  if (entry.size && *entry.size != file->size) {
    findings.Add("size " + std::to_string(*entry.size) + " in the listing, " +
                 std::to_string(file->size) + " on disk");
  }
  const ArchiveDateReading archive = archives.NewestMemberDate(*file);
  if (!archive.error.empty()) {
    // A date column that DateToDay rejects gives InvalidDay, which differs from the valid archive
    // day, so such text is reported as well.
    findings.Add("cannot read the archive: " + archive.error);
  } else if (archive.day != InvalidDay && !not_on_line &&
             DateToDay(entry.date_column) != archive.day) {
    findings.Add("archive's newest member " + archive.date + ", date column " +
                 ShownDateColumn(entry.date_column));
  }
}

void CheckDuplicates(std::string_view listing_name, const ListedZip& entry, bool listed_before,
                     const ListedNames& board, EntryFindings& findings) {
  if (listed_before) findings.Add("also in " + std::string(listing_name));
  for (const std::string& other : board.ListingsWith(entry.name)) {
    // The board includes this listing, so without this test an entry listed once would be reported
    // as its own duplicate; repeats within the listing come from listed_before.
    if (other != listing_name) findings.Add("also in " + other);
  }
}

}  // namespace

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

std::vector<std::string> CheckListing(std::string_view listing_name,
                                      const std::vector<ListedZip>& entries,
                                      const DownloadIndex& downloads, const ListedNames& board,
                                      ArchiveDates& archives) {
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  for (const ListedZip& entry : entries) {
    EntryFindings findings(listing_name, entry, lines);
    CheckFile(entry, downloads, archives, findings);
    // insert reports false for a key already present: of A.ZIP followed by a.zip, only the second
    // counts as listed before.
    const bool listed_before = !seen.insert(CaseBlindKey(entry.name)).second;
    CheckDuplicates(listing_name, entry, listed_before, board, findings);
  }
  return lines;
}

}  // namespace dabrin
