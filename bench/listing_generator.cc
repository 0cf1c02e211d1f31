/*
 * Makes file listings of a bulletin board for tests and benchmarks, from a seed that fixes the
 * sequence of random draws. A listing is a run of blocks: MakeListing adds them until a size is
 * reached, MakeListingOfBlocks until a count is. AppendBlock chooses what each block is from the
 * listing's kind and the number of blocks so far, and the column and description methods supply
 * the text. All choices draw on one state, so an extra draw anywhere changes everything after it.
 */
#include "listing_generator.h"

#include <array>

#include "listing/listing_layout.h"

namespace dabrin {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Both columns belong to the description, hence the + 1.
constexpr std::size_t kEntryDescriptionWidth = kEntryLineWidth - kDescriptionColumn + 1;

// Words are picked by index, so adding or moving one changes the listings of every seed that uses
// them. None contains a blank, so wrapping never splits one.
constexpr std::array<std::string_view, 64> kWords = {
    "The",        "best",   "utility",  "for",       "sysops",  "BBS",      "door",    "game",
    "with",       "ANSI",   "graphics", "and",       "sound",   "support",  "Fast",    "archive",
    "viewer",     "text",   "editor",   "shareware", "version", "Multi",    "node",    "PCBoard",
    "RIP",        "menus",  "QWK",      "mail",      "reader",  "offline",  "FidoNet", "tosser",
    "Includes",   "source", "code",     "in",        "Turbo",   "Pascal",   "C",       "docs",
    "registered", "copy",   "EGA/VGA",  "16-color",  "modem",   "terminal", "Zmodem",  "protocol",
    "driver",     "virus",  "scanner",  "update",    "of",      "the",      "popular", "new",
    "release",    "fixes",  "bugs",     "adds",      "hotkeys", "386",      "DOS",     "OS/2"};

constexpr std::array<std::string_view, 12> kSections = {
    "Communications", "BBS Utilities", "Door Games",     "Archivers",
    "Programming",    "Text Editors",  "Anti-Virus",     "Graphics and GIFs",
    "Windows 3.x",    "OS/2 Programs", "Music and MODs", "Miscellaneous Uploads"};

// Four characters each, like .ZIP, so that the longest name still fits the 12-character column.
constexpr std::array<std::string_view, 4> kOtherExtensions = {".ARJ", ".LZH", ".TXT", ".EXE"};

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

// Text already as wide as the column is returned whole, not cut; PaddedLeft does the same.
std::string PaddedRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PaddedLeft(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Greedy word wrap: the first line to the entry line's description width,
// the others to the continuation text's; a note may so be split over lines,
// as it is in real listings.
void AppendWrapped(std::string& listing, std::string_view head, std::string_view words) {
  // The width covers the description only, not the head before it. It changes at the first break,
  // since later lines start with the continuation prefix.
  std::size_t width = kEntryDescriptionWidth;
  listing.append(head);
  std::string line;
  while (!words.empty()) {
    std::size_t blank = words.find(' ');
    std::string_view word = words.substr(0, blank);
    words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
    // The 1 is the blank before the word: at width 10, "sound" takes "card" (5 + 1 + 4) but not
    // "cards". A word longer than the width goes whole on a line of its own, as an empty line is
    // never broken.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      listing.append(line).append(kLineEnd).append(kContinuationPrefix);
      line.clear();
      width = kContinuationTextWidth;
    }
    if (!line.empty()) line += ' ';
    line.append(word);
  }
  listing.append(line).append(kLineEnd);
}

}  // namespace

ListingGenerator::ListingGenerator(ListingKind kind, std::uint64_t seed)
    : kind_(kind), state_(seed) {}

// splitmix64: small, fast and the same everywhere.
std::uint64_t ListingGenerator::Next() {
  // The multiplications and the addition are meant to wrap at 64 bits, which unsigned arithmetic
  // guarantees.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Gives 0 to bound - 1; the bound must not be 0.
std::size_t ListingGenerator::Below(std::size_t bound) {
  return static_cast<std::size_t>(Next() % bound);
}

// Uses up one draw whatever the percentage. Where callers write `all_examined || Chance(...)`, the
// draw is skipped for that kind, so the kinds diverge even with the same seed.
bool ListingGenerator::Chance(std::size_t percent) {
  return Below(100) < percent;
}

std::string_view ListingGenerator::Pick(const std::string_view* words, std::size_t count) {
  return words[Below(count)];
}

void ListingGenerator::AppendBlock(std::string& listing) {
  // The number is taken before any return, so the banner can come only as the first block.
  // Tiny-line listings have no banner, and all-examined ones consist of entries alone.
  const std::size_t block = blocks_++;
  if (kind_ == ListingKind::TinyLines) return AppendTinyLine(listing);
  if (kind_ != ListingKind::AllExamined) {
    if (block == 0) return AppendBanner(listing);
    if (Below(150) == 0) return AppendSectionHeader(listing);
    if (Below(3000) == 0) return AppendLongLine(listing);
  }
  AppendEntry(listing);
}

void ListingGenerator::AppendBanner(std::string& listing) {
  // Sixty bytes of 0xCD are not valid UTF-8, so the listing has to be handled as bytes, not as
  // decoded text.
  const std::string rule(60, '\xCD');
  listing.append("@X0F          ").append(rule).append(kLineEnd);
  listing.append("@X0E                       Dabrin Test BBS - Main File Listing").append(kLineEnd);
  listing.append("@X0F          ").append(rule).append(kLineEnd);
  listing.append(kLineEnd);
  listing.append("@X07Filename       Size   Date    Description of File Contents").append(kLineEnd);
  listing.append("============ ========== ======== ==============================================")
      .append(kLineEnd);
}

void ListingGenerator::AppendSectionHeader(std::string& listing) {
  const std::string_view title = Pick(kSections.data(), kSections.size());
  listing.append(kLineEnd);
  listing.append("@X0B----------------------- ").append(title).append(" -----------------------");
  listing.append(kLineEnd).append(kLineEnd);
}

// Banners pasted in by sysops, and descriptions run together: long lines
// that the pass must carry whole.
void ListingGenerator::AppendLongLine(std::string& listing) {
  // Aims at 200 to 3999 bytes and stops at the first word that reaches the aim, so a line can run
  // up to 10 bytes over and ends in a blank.
  const std::size_t length = 200 + Below(3800);
  std::string line;
  while (line.size() < length) {
    line.append(Pick(kWords.data(), kWords.size())).append(" ");
  }
  listing.append(line).append(kLineEnd);
}

void ListingGenerator::AppendEntry(std::string& listing) {
  const bool all_examined = kind_ == ListingKind::AllExamined;
  const bool zip = all_examined || Chance(70);
  std::string_view extension =
      zip ? std::string_view(".ZIP") : Pick(kOtherExtensions.data(), kOtherExtensions.size());
  // Only a mix varies here: a third of its entries are old. All-examined listings have only old
  // entries, and copy-only ones have none, though they do have ZIP names and notes.
  const bool old_entry = all_examined || (kind_ == ListingKind::Mix && Below(3) == 0);
  const std::size_t lines = 1 + Below(6);
  const bool with_note = all_examined || Chance(55);
  // The head comes to 12 + 11 + 8 characters and a blank, 32 in all, so descriptions start in the
  // same column whatever was drawn.
  std::string head = PaddedRight(FileName(extension), 12) + SizeColumn() + DateColumn(old_entry);
  head += ' ';
  AppendWrapped(listing, head, Description(lines, with_note));
}

void ListingGenerator::AppendTinyLine(std::string& listing) {
  // From 0 to 6 characters, so some lines are nothing but a line end.
  const std::size_t length = Below(7);
  for (std::size_t i = 0; i < length; ++i) {
    // The - 1 leaves out the NUL that ends the array, which would otherwise get into the listing.
    listing += kNameCharacters[Below(sizeof kNameCharacters - 1)];
  }
  listing.append(kLineEnd);
}

std::string ListingGenerator::FileName(std::string_view extension) {
  const std::size_t length = 1 + Below(8);
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    name += kNameCharacters[Below(sizeof kNameCharacters - 1)];
  }
  return name.append(extension);
}

std::string ListingGenerator::SizeColumn() {
  // The largest size, 4000499, has 7 digits, so at least 4 blanks part it from the name.
  return PaddedLeft(std::to_string(500 + Below(4'000'000)), 11);
}

std::string ListingGenerator::TwoDigits(std::size_t value) {
  // Anything above the tens is dropped: 5 gives "05", and 107 would give "07".
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// One old entry in a hundred has a date column no date can be read from.
std::string ListingGenerator::DateColumn(bool old_entry) {
  if (old_entry && Below(100) == 0) return Chance(50) ? "        " : "xx-xx-xx";
  // Old entries are dated 90 to 99 and the others 60 to 65, so the two groups never overlap.
  const std::size_t year = old_entry ? 90 + Below(10) : 60 + Below(6);
  return TwoDigits(1 + Below(12)) + "-" + TwoDigits(1 + Below(28)) + "-" + TwoDigits(year);
}

std::string ListingGenerator::Description(std::size_t lines, bool with_note) {
  // About 40 characters a line, less 30 to make room for the note. `lines` must be at least 1 with
  // a note, or the unsigned subtraction would wrap; one line leaves 10. The number of lines really
  // written is settled by AppendWrapped.
  const std::size_t length = lines * 40 - (with_note ? 30 : 0);
  std::string text;
  while (text.size() < length || text.empty()) {
    if (!text.empty()) text += ' ';
    text.append(Pick(kWords.data(), kWords.size()));
  }
  if (with_note) {
    const bool well_formed = kind_ == ListingKind::AllExamined || Chance(85);
    text.append(" ").append(Note(well_formed));
  }
  return text;
}

// One of the three revision notes; a malformed one has its date out of
// place or out of range, so that it must be left where it stands.
std::string ListingGenerator::Note(bool well_formed) {
  // A malformed note differs in its month alone, 13 to 99; the day and year stay in range.
  const std::string month = TwoDigits(well_formed ? 1 + Below(12) : 13 + Below(87));
  const std::string day = TwoDigits(1 + Below(28));
  const std::string year = TwoDigits(80 + Below(20));
  switch (Below(3)) {
    case 0:
      return "last revision date in archive: " + month + "-" + day + "-19" + year;
    case 1:
      // The form with slashes and a second date is used only for well-formed notes, about one in
      // ten of this case. Both its dates are the same.
      if (well_formed && Below(10) == 0) {
        return std::to_string(1 + Below(200)) + " files - New:" + month + "/" + day + "/19" + year +
               "  Old:" + month + "/" + day + "/19" + year;
      }
      return std::to_string(1 + Below(200)) + " files - new:" + month + "-" + day + "-" + year;
    default:
      return "(last revised: " + month + "/" + day + "/" + year + ")";
  }
}

std::string MakeListing(ListingKind kind, std::uint64_t seed, std::size_t target_bytes) {
  ListingGenerator generator(kind, seed);
  std::string listing;
  // The last block may pass the target; the longest line is about 4,000 bytes, so the extra 8192
  // spare the string from growing again.
  listing.reserve(target_bytes + 8192);
  while (listing.size() < target_bytes)
    generator.AppendBlock(listing);
  return listing;
}

std::string MakeListingOfBlocks(ListingKind kind, std::uint64_t seed, std::size_t blocks) {
  ListingGenerator generator(kind, seed);
  std::string listing;
  for (std::size_t i = 0; i < blocks; ++i)
    generator.AppendBlock(listing);
  return listing;
}

// Names must match exactly, in lower case. On false `kind` is left as it was.
bool ListingKindFromName(std::string_view name, ListingKind& kind) {
  if (name == "mix") {
    kind = ListingKind::Mix;
  } else if (name == "copy-only") {
    kind = ListingKind::CopyOnly;
  } else if (name == "all-examined") {
    kind = ListingKind::AllExamined;
  } else if (name == "tiny-lines") {
    kind = ListingKind::TinyLines;
  } else {
    return false;
  }
  return true;
}

}  // namespace dabrin
