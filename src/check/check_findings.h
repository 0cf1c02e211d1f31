#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/archive_date.h"
#include "check/download_index.h"
#include "check/listed_zips.h"

namespace dabrin {

// The text as every line of the check shows a name or a path: each byte
// that is not printable ASCII (a control byte, a code page 437 letter) as a
// backslash and three octal digits, as the report writes any line and the
// shell quoting writes a listing's name, so that no byte of a listing or a
// file name acts on the terminal that shows the report.
std::string ShownInReport(std::string_view text);

// Which listings of the board hold which entry names, compared as DOS
// compares names, for the entries listed more than once.
class ListedNames {
 public:
  void Add(const std::string& listing, const std::vector<ListedZip>& entries);
  // The listings that hold the name, each once, in the order they were
  // added; empty when none does.
  const std::vector<std::string>& ListingsWith(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> listings_;
};

// The newest member's date of each archive found, read by the caller (from
// the file, through the file calls; from a table in tests).
class ArchiveDates {
 public:
  virtual ~ArchiveDates() = default;
  virtual ArchiveDateReading NewestMemberDate(const FoundFile& archive) = 0;
};

// What the check finds about one listing's ZIP entries, one line per
// finding, in the listing's order, each "LISTING: NAME.ZIP: " and one of:
//
//   missing                  no download directory holds the file; not said
//                            of an entry whose date column holds one of the
//                            words that mark a file as not on line
//   not checked: W:\ULW\ is not there
//                            as missing, but a directory that could hold it
//                            is not there; counted apart from the findings
//   not a regular file       the name is a folder or a device; as missing
//   a symlink loop (U:\DL1\A.ZIP, u/DL1/A.ZIP)
//                            the name is a link that leads back to itself
//   U:\SPECIAL\A.ZIP hides U:\DL1\A.ZIP
//                            a directory searched before holds the name too,
//                            which PCBoard serves instead
//   marked DELETED, still on disk (U:\DL1\A.ZIP, u/DL1/A.ZIP)
//   size 243201 in the listing, 243190 on disk (U:\DL1\A.ZIP, u/DL1/A.ZIP)
//   cannot read the archive: not a ZIP archive (U:\DL1\A.ZIP, u/DL1/A.ZIP)
//   archive's newest member 05-02-93, date column 06-30-93 (...)
//                            compared as days, so 06/30/93 is 06-30-93; not
//                            said where no member has a date or where the
//                            date column holds a not-on-line word; a blank
//                            date column is shown as "blank"
//   also in LISTING2         another listing holds the name too; on the
//                            second and later entries of one name in a
//                            listing, that listing itself
//
// The entry's name is as the listing spells it, control bytes in it and in
// the date column shown as ShownInReport shows them. `entries` are the listing's, with the date
// column as the run leaves it; `board` holds every listing checked, this one
// included. The date of each entry's archive found is asked of `archives`.
struct ListingFindings {
  std::vector<std::string> lines;  // the findings and the entries not checked
  std::size_t not_checked = 0;     // how many of the lines are entries not checked
};
ListingFindings CheckListing(std::string_view listing_name, const std::vector<ListedZip>& entries,
                             const DownloadIndex& downloads, const ListedNames& board,
                             ArchiveDates& archives);

}  // namespace dabrin
