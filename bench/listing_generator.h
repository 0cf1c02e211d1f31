#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dabrin {

// What a generated listing is made of.
enum class ListingKind {
  // Headers, blank lines, entries of every file type, a third of the ZIP
  // entries old enough to be examined, notes good and malformed.
  Mix,
  // The same lines, but every ZIP entry is new: every line is only copied.
  CopyOnly,
  // Nothing but old ZIP entries, each with a note that re-dates it.
  AllExamined,
  // Nothing but lines of at most six characters, none of them an entry:
  // what a line costs the pass beyond its bytes.
  TinyLines,
};

// Old entries are dated 1990-1999 and new ones 2060-2065, so that with any
// cutoff of a few days before a date in 1999-2059 the old ones are examined
// and the new ones stay new whatever day the benchmark runs.
//
// Makes a PCBoard DIR listing with CR LF line ends, one block (an entry with
// its continuation lines, or a header) at a time; the same seed gives the
// same bytes on every machine.
class ListingGenerator {
 public:
  ListingGenerator(ListingKind kind, std::uint64_t seed);

  // Appends the next block of lines to `listing`.
  void AppendBlock(std::string& listing);

 private:
  std::uint64_t Next();
  std::size_t Below(std::size_t bound);
  bool Chance(std::size_t percent);
  std::string_view Pick(const std::string_view* words, std::size_t count);

  void AppendBanner(std::string& listing);
  void AppendSectionHeader(std::string& listing);
  void AppendLongLine(std::string& listing);
  void AppendEntry(std::string& listing);
  void AppendTinyLine(std::string& listing);

  std::string FileName(std::string_view extension);
  std::string SizeColumn();
  std::string DateColumn(bool old_entry);
  std::string Description(std::size_t lines, bool with_note);
  std::string Note(bool well_formed);
  std::string TwoDigits(std::size_t value);

  ListingKind kind_;
  std::uint64_t state_;
  std::size_t blocks_ = 0;
};

// A listing of about target_bytes (never less), ending after a whole block.
std::string MakeListing(ListingKind kind, std::uint64_t seed, std::size_t target_bytes);

// A listing of `blocks` blocks (for TinyLines, of that many lines).
std::string MakeListingOfBlocks(ListingKind kind, std::uint64_t seed, std::size_t blocks);

// "mix", "copy-only", "all-examined", "tiny-lines"; false for any other name.
bool ListingKindFromName(std::string_view name, ListingKind& kind);

}  // namespace dabrin
