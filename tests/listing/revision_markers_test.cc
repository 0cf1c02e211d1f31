/*
 * Checks how a listing entry takes over the revision date written in its description: the date
 * replaces the one in the fixed date column, and the description is cut where the note begins.
 * Entry builds such a line from its parts, and ExpectRewrites rewrites one and compares the whole
 * text with a second line built from the expected parts. Text positions count from 1, so 0 can
 * mean that nothing was found, and the position FindLastPhrase returns is what the function for a
 * single marker takes. Where no marker applies, the text must come back unchanged.
 */
#include "listing/revision_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dabrin {
namespace {

// Columns 1-23 of an entry line: file name and size.
constexpr std::string_view kNameAndSize = "GAME.ZIP         123456";
// Eight characters after the 23 of name and size, so the date column is columns 24-31 and the
// numbers 31 and 32 in the tests below follow from these two lengths. No case uses this date in a
// note, so a column left alone can be told from a rewritten one.
constexpr std::string_view kUploadDate = "01-01-85";

// An entry text: name, size, date column, then the blank and the description.
std::string Entry(std::string_view description, std::string_view date = kUploadDate) {
  std::string text(kNameAndSize);
  text += date;
  // Without a description the line ends at column 31 with no trailing blank. A case that keeps
  // nothing therefore also proves that the blank before the marker was removed.
  if (!description.empty()) text += ' ';
  text += description;
  return text;
}

struct PhraseCase {
  // The highest position at which a match may begin; its end may lie beyond. In "abcabc", 3 still
  // allows only the "abc" at 1, while 4 allows the one at 4. -1 sets no limit, but 0 and -5 find
  // nothing.
  long start;
  std::string text;
  std::string phrase;
  std::size_t position;
};

TEST(FindLastPhraseTest, FindsTheLastOccurrenceWithinTheLimit) {
  // "?" in the phrase stands for one character of any kind, so "a?" finds the "ab" at 3 in "abab".
  // Matches may overlap: "::" is found at 2 in ":::". The "[" and "{" row guards against folding
  // case by flipping one bit, which would make those two equal.
  const std::vector<PhraseCase> cases = {
      {-1, "abcabc", "ABC", 4},
      {-1, "abcabc", "a?c", 4},
      {3, "abcabc", "abc", 1},
      {4, "abcabc", "abc", 4},
      {100, "abcabc", "abc", 4},
      {0, "abcabc", "abc", 0},
      {-5, "abcabc", "abc", 0},
      {1, "abcabc", "bca", 0},
      {2, "abcabc", "bca", 2},
      {-1, "abc", "abcd", 0},
      {-1, "", "a", 0},
      {-1, "abc", "", 0},
      {-1, "a?c", "abc", 0},    // "?" in the text is an ordinary character
      {-1, "\x84", "\x8e", 0},  // letters above 127 do not fold
      {-1, "FILES - NEW:", "files - new:", 1},
      {-1, "ab:cb:", "ab:", 1},
      {-1, "a:b:c:", "b:", 3},
      {2, "a:b:", ":", 2},
      {1, "a:b:", ":", 0},
      {-1, "abab", "a?", 3},
      {-1, ":::", "::", 2},
      {-1, "x[files - new:", "{FILES - NEW:", 0},  // only letters fold
  };
  for (const PhraseCase& c : cases) {
    EXPECT_EQ(c.position, FindLastPhrase(c.start, c.text, c.phrase))
        << c.start << " \"" << c.text << "\" \"" << c.phrase << '"';
  }
}

struct RewriteCase {
  std::string description;
  std::string date;  // the new date column; empty when no marker applies
  std::string kept;  // the description left after the rewrite
};

void ExpectRewrites(const std::vector<RewriteCase>& cases) {
  for (const RewriteCase& c : cases) {
    std::string text = Entry(c.description);
    // The second argument is the length of the entry's own first line, which can be shorter than
    // the text once continuation lines are joined to it. Here the entry is a single line, so both
    // are the same.
    bool applied = ApplyRevisionMarker(text, text.size());
    if (c.date.empty()) {
      EXPECT_FALSE(applied) << c.description;
      EXPECT_EQ(Entry(c.description), text);
    } else {
      EXPECT_TRUE(applied) << c.description;
      EXPECT_EQ(Entry(c.kept, c.date), text) << c.description;
    }
  }
}

// The column holds eight characters, so a four-digit year loses its century while the separators
// stay: "03.12/2005" becomes "03.12/05". The other two markers write dashes whatever the note
// used.
TEST(RevisionMarkerTest, ArchiveNoteGivesItsDateWithSeparatorsAsWritten) {
  ExpectRewrites({
      {"Great game last revision date in archive: 03-12-1990", "03-12-90", "Great game"},
      {"Great game LAST Revision DATE in ARCHIVE: 03-12-1990", "03-12-90", "Great game"},
      {"Great game last revision date in archive: 03/12/1990", "03/12/90", "Great game"},
      {"Great game last revision date in archive: 03.12/2005", "03.12/05", "Great game"},
      {"Tool   last revision date in archive: 03-12-1990 and more", "03-12-90", "Tool"},
      {"last revision date in archive: 03-12-1990", "03-12-90", ""},
  });
}

// The forms real listings write the archive note in: a complete date has a
// two-digit or a four-digit year, and a two-digit year ends at the note's
// end, a blank or a punctuation mark. `left` is the date a note left names.
struct NoteFormCase {
  std::string description;
  std::string date;  // the new date column; empty when the note is left
  std::string kept;
  std::string left;
};

class RecordedLeftNotes : public LeftNotes {
 public:
  // The view is copied into a string of its own, so the recorded date does not depend on the text
  // it was cut from.
  void NoteLeft(std::string_view date) override { dates.emplace_back(date); }
  std::vector<std::string> dates;
};

// A note is reported as left when it names something like a date that cannot be used as it stands,
// such as "7-16-94" with its one-digit month. "unknown" names no date and 13-16-94 is complete but
// impossible, so neither is reported. Reporting does not stop the search: a later marker may still
// apply to the same entry.
TEST(RevisionMarkerTest, ArchiveNoteFormsAsListingsWriteThem) {
  const std::vector<NoteFormCase> cases = {
      {"Vol 2. Last revision date in archive: 07-16-1994", "07-16-94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07-16-94", "07-16-94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07/16/94", "07/16/94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07-16-94.", "07-16-94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07-16-94) more", "07-16-94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07-16-94, more", "07-16-94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07-16-94 more", "07-16-94", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 07-16-19", "07-16-19", "Vol 2.", ""},
      {"Vol 2. Last revision date in archive: 7-16-94", "", "", "7-16-94"},
      {"Vol 2. Last revision date in archive: 7-16-94.", "", "", "7-16-94"},
      {"Vol 2. Last revision date in archive:07-16-94", "", "", "07-16-94"},
      {"Vol 2. Last revision date in archive: 07-16-9", "", "", "07-16-9"},
      {"Vol 2. Last revision date in archive: 07-16-94x", "", "", "07-16-94"},
      {"Vol 2. Last revision date in archive: unknown", "", "", ""},
      {"Vol 2. Last revision date in archive: 13-16-94", "", "", ""},  // complete, no month 13
      {"Vol 2. Last revision date in archive: 7-16-94 (last revised: 08/01/94)", "08-01-94",
       "Vol 2. Last revision date in archive: 7-16-94", "7-16-94"},
      {"Tool (last revised: 8-1-94)", "", "", "8-1-94"},
      {"Tool 3 files - new:8-1-94", "", "", "8-1-94"},
  };
  for (const NoteFormCase& c : cases) {
    std::string text = Entry(c.description);
    // A new recorder for each case, since the dates would otherwise add up from one case to the
    // next.
    RecordedLeftNotes left;
    const bool applied = ApplyRevisionMarker(text, text.size(), &left);
    EXPECT_EQ(!c.date.empty(), applied) << c.description;
    EXPECT_EQ(c.date.empty() ? Entry(c.description) : Entry(c.kept, c.date), text) << c.description;
    // Comparing the whole list also catches a date reported twice, or one reported where none is
    // expected.
    const std::vector<std::string> named =
        c.left.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.left};
    EXPECT_EQ(named, left.dates) << c.description;
  }
}

// The number before the marker goes only when it stands as a word of its own. "12 files" and
// "12files" lose the 12, but the 2 of "Version2" and the 5 of "1.5" belong to what precedes them
// and stay.
TEST(RevisionMarkerTest, FilesNewNoteDropsTheFileCountBeforeIt) {
  ExpectRewrites({
      {"Collection of 12 files - new:03-12-90", "03-12-90", "Collection of"},
      {"Pictures, 150 files - new:03/12/90 old:01/01/89", "03-12-90", "Pictures,"},
      {"Great game files - new:03-12-90", "03-12-90", "Great game"},
      {"Disk 12   files - new:03-12-90", "03-12-90", "Disk"},
      {"Version2 files - new:03-12-90", "03-12-90", "Version2"},
      {"Release 1.5 files - new:03-12-90", "03-12-90", "Release 1.5"},
      {"Disk of 12files - new:03-12-90", "03-12-90", "Disk of"},
      {"5 files - New:12/22/1990  Old:12/21/1990", "12-22-90", ""},
      {"files - new:03-12-90", "03-12-90", ""},
  });
}

// Exactly one character, whatever it is, is skipped between the colon and the date. That is why
// ":-03.12.05" gives 03-12-05, while a date directly after the colon would lose its first digit
// and is refused.
TEST(RevisionMarkerTest, LastRevisedNoteIsCutWithEverythingAfterIt) {
  ExpectRewrites({
      {"Handy tool (last revised: 03/12/90) with docs", "03-12-90", "Handy tool"},
      {"Handy tool(last revised: 03-12-90)", "03-12-90", "Handy tool"},
      {"Handy tool (last revised: 03/12/1990)", "03-12-90", "Handy tool"},
      {"Handy tool (Last Revised:-03.12.05)", "03-12-05", "Handy tool"},
  });
}

// The order is archive note, files note, revised note. The cut is made at the winner, so notes
// before it survive in the description and notes after it disappear.
TEST(RevisionMarkerTest, MarkersAreTriedInOrderWhereverTheyStand) {
  ExpectRewrites({
      // The archive note wins over an earlier files note, which stays.
      {"Pack 3 files - new:04-04-91 last revision date in archive: 03-12-1990", "03-12-90",
       "Pack 3 files - new:04-04-91"},
      // ...and over a later one, which goes with it.
      {"Pack last revision date in archive: 03-12-1990 2 files - new:04-04-91", "03-12-90", "Pack"},
      // The files note wins over an earlier revised note, which stays.
      {"Pack (last revised: 05-05-91) 2 files - new:04-04-91", "04-04-91",
       "Pack (last revised: 05-05-91)"},
  });
}

TEST(RevisionMarkerTest, OnlyTheLastOccurrenceOfAMarkerCounts) {
  ExpectRewrites({
      {"Pack files - new:01-01-90 then files - new:03-12-90", "03-12-90",
       "Pack files - new:01-01-90 then"},
      // A last occurrence without a date leaves the marker unapplied; the
      // earlier one is not tried, the next marker is.
      {"Pack files - new:01-01-90 then files - new:", "", ""},
      {"Pack (last revised: 05-05-91) files - new:01-01-90 files - new:", "05-05-91", "Pack"},
      {"Pack last revision date in archive: 1990 (last revised: 05-05-91)", "05-05-91",
       "Pack last revision date in archive: 1990"},
  });
}

// Month and day must be two digits each at fixed places. "+3-12-90" has the right length and would
// pass a number parser that accepts a sign, so the characters themselves have to be digits.
TEST(RevisionMarkerTest, MalformedDatesAreNotApplied) {
  ExpectRewrites({
      {"Game files - new: 03-12-90", "", ""},  // a blank shifts the date off its place
      {"Game files - new:3-12-90", "", ""},
      {"Game files - new:03-12-9x", "", ""},
      {"Game files - new:03 12 90", "", ""},
      {"Game files - new:03-12-9", "", ""},
      {"Game files - new:13-12-90", "", ""},  // no month 13
      {"Game files - new:03-00-90", "", ""},
      {"Game files - new:03-32-90", "", ""},
      {"Game files - new:+3-12-90", "", ""},
      {"Game last revision date in archive: 03-12-9", "", ""},
      {"Game last revision date in archive: 03-12-90x", "", ""},
      {"Game last revision date in archive: 03-12-199", "", ""},
      {"Game last revision date in archive: 03-12-19x0", "", ""},
      {"Game last revision date in archive: 03:12:1990", "", ""},
      {"Game (last revised:03-12-90)", "", ""},  // no separating character
      {"Game (last revised: 03-12)", "", ""},
  });
}

// The day is checked against 1 to 31 without regard to the month: 02-31 passes here, while 03-32
// is refused above.
TEST(RevisionMarkerTest, DaysBeyondTheMonthAreAcceptedAsTheCalendarReadsThem) {
  ExpectRewrites({{"Game files - new:02-31-90", "02-31-90", "Game"}});
}

TEST(RevisionMarkerTest, AShortEntryLineTakesNoMarker) {
  // Continuation text joined to a line that ends before the date column's end
  // would stand where the date goes.
  std::string text = "GAME.ZIP 123 files - new:03-12-90 and more words to pass column 31";
  std::string before = text;
  EXPECT_FALSE(ApplyRevisionMarker(text, 12));
  EXPECT_EQ(before, text);
  std::string full = Entry("Game files - new:03-12-90");
  // The text is the same in both calls and only the line length differs, which fixes the limit at
  // exactly 31. The refused call leaves the text whole, so the second can use it again.
  EXPECT_FALSE(ApplyRevisionMarker(full, 30));
  EXPECT_TRUE(ApplyRevisionMarker(full, 31));
}

TEST(RevisionMarkerTest, AMarkerMustBeginAfterTheDateColumn) {
  std::string head = std::string(kNameAndSize) + std::string(kUploadDate);
  std::string at_32 = head + "files - new:03-12-90";
  EXPECT_TRUE(ApplyFilesNewDate(at_32, 32));
  EXPECT_EQ(std::string(kNameAndSize) + "03-12-90", at_32);

  // Dropping the last character of the date puts the marker at column 31, inside the date column.
  // The text is still longer than 31, so it is the marker's position and not the line length that
  // makes the calls below refuse.
  std::string at_31 = head.substr(0, 30) + "files - new:03-12-90";
  std::string before = at_31;
  EXPECT_FALSE(ApplyFilesNewDate(at_31, 31));
  EXPECT_EQ(before, at_31);
  EXPECT_FALSE(ApplyRevisionMarker(at_31, at_31.size()));
  EXPECT_EQ(before, at_31);
}

TEST(RevisionMarkerTest, ARewriteThatRefusesLeavesTheTextAlone) {
  const std::string original = Entry("Game files - new:03-12-90 (last revised: 03-12-90)");
  // Runs from 0, the value for a phrase not found, to two past the last character, so positions
  // outside the text are tried as well.
  for (std::size_t position = 0; position <= original.size() + 2; ++position) {
    // The three functions must keep one common signature, or the type of this list cannot be
    // deduced.
    for (auto apply : {ApplyArchiveDate, ApplyFilesNewDate, ApplyLastRevisedDate}) {
      std::string text = original;
      if (!apply(text, position)) {
        EXPECT_EQ(original, text) << position;
      }
    }
  }
  std::string text = original;
  EXPECT_TRUE(ApplyFilesNewDate(text, FindLastPhrase(-1, original, "files - new:")));
  text = original;
  // Called directly, the revised note is applied although a files note stands before it;
  // ApplyRevisionMarker would have chosen the files note.
  EXPECT_TRUE(ApplyLastRevisedDate(text, FindLastPhrase(-1, original, "(last revised:")));
  EXPECT_EQ(Entry("Game files - new:03-12-90", "03-12-90"), text);
}

TEST(RevisionMarkerTest, ANoteCutShortIsNeverApplied) {
  // Each note ends with the last digit of its date, so every shorter piece of the entry lacks at
  // least that digit.
  const std::vector<std::string> notes = {"Game last revision date in archive: 03-12-90",
                                          "Game 2 files - new:03-12-90",
                                          "Game (last revised: 03-12-90"};
  for (const std::string& note : notes) {
    std::string whole = Entry(note);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      std::string text = whole.substr(0, length);
      // A piece shorter than the date column passes its own length, and a longer one passes 31,
      // the least that is accepted. From there on only the incomplete note can cause the refusal.
      EXPECT_FALSE(ApplyRevisionMarker(text, std::min<std::size_t>(length, 31))) << text;
      EXPECT_EQ(whole.substr(0, length), text);
    }
    EXPECT_TRUE(ApplyRevisionMarker(whole, whole.size())) << note;
  }
}

// This holds for one note only. An earlier note that survives the cut, as in "Pack 3 files -
// new:04-04-91", would be applied by a second run and change the date again.
TEST(RevisionMarkerTest, ARewrittenEntryWithOneNoteIsLeftAloneTheNextTime) {
  std::string text = Entry("Great game, 12 files - new:03-12-90 and more");
  ASSERT_TRUE(ApplyRevisionMarker(text, text.size()));
  std::string once = text;
  EXPECT_FALSE(ApplyRevisionMarker(text, text.size()));
  EXPECT_EQ(once, text);
}

}  // namespace
}  // namespace dabrin
