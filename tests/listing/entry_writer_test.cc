#include "listing/entry_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/string_streams.h"

namespace dabrin {
namespace {

// The lines WriteEntry writes for the entry text, without their CR LF.
std::vector<std::string> Written(std::string_view entry_text) {
  StringSink sink;
  LineOutput work_file(sink, 64);
  WriteEntry(entry_text, work_file);
  work_file.Flush();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = sink.bytes().find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(sink.bytes().substr(start, end - start));
  }
  EXPECT_EQ(sink.bytes().size(), start) << "every line ends with CR LF";
  return lines;
}

std::string Continuation(std::string_view text) {
  return std::string(kContinuationPrefix) + std::string(text);
}

std::string Word(std::size_t length, char letter = 'w') {
  return std::string(length, letter);
}

// Columns 1-31 of an entry line: name, size and date column.
const std::string kHead = "GAME.ZIP         12345603-12-90";

TEST(EntryWriterTest, ATextThatFitsIsOneLineWithoutTrailingBlanks) {
  std::string exactly_78 = kHead + " " + Word(46);
  ASSERT_EQ(78u, exactly_78.size());
  EXPECT_EQ(std::vector<std::string>{exactly_78}, Written(exactly_78));
  EXPECT_EQ(std::vector<std::string>{kHead + " short"}, Written(kHead + " short   "));
  // Longer than 78 only by its trailing blanks.
  EXPECT_EQ(std::vector<std::string>{exactly_78}, Written(exactly_78 + "     "));
}

TEST(EntryWriterTest, TheEntryLineBreaksAtItsLastBlankWithin79) {
  std::string text = kHead + " " + Word(20, 'a') + " " + Word(26, 'b');
  ASSERT_EQ(79u, text.size());
  EXPECT_EQ((std::vector<std::string>{kHead + " " + Word(20, 'a'), Continuation(Word(26, 'b'))}),
            Written(text));
  // A blank in column 79 itself is the break.
  std::string at_79 = kHead + " " + Word(46, 'a') + " " + Word(10, 'b');
  EXPECT_EQ((std::vector<std::string>{kHead + " " + Word(46, 'a'), Continuation(Word(10, 'b'))}),
            Written(at_79));
  // The blanks before the break go; the entry line ends in its last word.
  std::string blanks = kHead + " " + Word(40, 'a') + "    " + Word(40, 'b');
  EXPECT_EQ((std::vector<std::string>{kHead + " " + Word(40, 'a'), Continuation(Word(40, 'b'))}),
            Written(blanks));
}

TEST(EntryWriterTest, ContinuationLinesHoldUpTo45Characters) {
  std::string line = kHead + " " + Word(46, 'a');
  std::string exactly_45 = Word(20, 'b') + " " + Word(24, 'c');
  EXPECT_EQ((std::vector<std::string>{line, Continuation(exactly_45)}),
            Written(line + " " + exactly_45));
  std::string words_46 = Word(20, 'b') + " " + Word(25, 'c');
  EXPECT_EQ(
      (std::vector<std::string>{line, Continuation(Word(20, 'b')), Continuation(Word(25, 'c'))}),
      Written(line + " " + words_46));
  // A blank at the 46th character breaks the text into a full line of 45.
  std::string full = Word(45, 'b') + " " + Word(5, 'c');
  EXPECT_EQ(
      (std::vector<std::string>{line, Continuation(Word(45, 'b')), Continuation(Word(5, 'c'))}),
      Written(line + " " + full));
}

TEST(EntryWriterTest, AShortLastWordIsWrittenOnALineOfItsOwn) {
  std::string line = kHead + " " + Word(46, 'a');
  std::string text = Word(45, 'b');
  for (std::size_t length = 1; length <= 4; ++length) {
    EXPECT_EQ((std::vector<std::string>{line, Continuation(text), Continuation(Word(length, 'c'))}),
              Written(line + " " + text + " " + Word(length, 'c')))
        << length;
  }
  EXPECT_EQ((std::vector<std::string>{line, Continuation("ok")}), Written(line + " ok"));
}

TEST(EntryWriterTest, TextWithoutABreakPointIsBrokenAtTheWidth) {
  std::string no_blank = Word(78, 'a') + Word(45, 'b') + Word(45, 'c') + Word(7, 'd');
  EXPECT_EQ((std::vector<std::string>{Word(78, 'a'), Continuation(Word(45, 'b')),
                                      Continuation(Word(45, 'c')), Continuation(Word(7, 'd'))}),
            Written(no_blank));
  std::string long_word = kHead + " word " + Word(45, 'x') + Word(15, 'y') + " end";
  EXPECT_EQ((std::vector<std::string>{kHead + " word", Continuation(Word(45, 'x')),
                                      Continuation(Word(15, 'y') + " end")}),
            Written(long_word));
}

TEST(EntryWriterTest, NameSizeAndDateNeverLeaveTheEntryLine) {
  // No blank from column 32 to 79: the blanks between name and size are no
  // break point, so the line is broken hard.
  std::string text = kHead + Word(60, 'd');
  EXPECT_EQ((std::vector<std::string>{text.substr(0, 78), Continuation(Word(13, 'd'))}),
            Written(text));
  std::string after_date = kHead + " " + Word(60, 'd');
  EXPECT_EQ(
      (std::vector<std::string>{kHead, Continuation(Word(45, 'd')), Continuation(Word(15, 'd'))}),
      Written(after_date));
}

TEST(EntryWriterTest, ExtraBlanksAtABreakLeadTheNextLine) {
  std::string line = kHead + " " + Word(46, 'a');
  EXPECT_EQ((std::vector<std::string>{line, Continuation(" word")}), Written(line + "  word"));
  // With no other blank, the leading blank is the break: a line of the
  // continuation prefix alone, its own trailing blank kept.
  std::string text = line + "  " + Word(50, 'b');
  EXPECT_EQ((std::vector<std::string>{line, std::string(kContinuationPrefix),
                                      Continuation(Word(45, 'b')), Continuation(Word(5, 'b'))}),
            Written(text));
}

TEST(EntryWriterTest, ADescriptionIsRefilledToTheFullWidths) {
  // As joined from an entry line and three short continuation lines.
  std::string text = "SPACE.ZIP        48213103-12-90 Space adventure" + std::string(" for VGA,") +
                     " with sound card support, joystick and" + " a level editor. Shareware.";
  EXPECT_EQ((std::vector<std::string>{
                "SPACE.ZIP        48213103-12-90 Space adventure for VGA, with sound card",
                Continuation("support, joystick and a level editor."), Continuation("Shareware.")}),
            Written(text));
}

TEST(EntryWriterTest, EachLineEndsWithCarriageReturnAndLineFeed) {
  StringSink sink;
  LineOutput work_file(sink, 1);
  WriteEntry(kHead + " " + Word(46, 'a') + " tail", work_file);
  work_file.Flush();
  EXPECT_EQ(kHead + " " + Word(46, 'a') + "\r\n" + Continuation("tail") + "\r\n", sink.bytes());
}

// Splits the written lines back into the characters they carry, without the
// prefixes, checking every width on the way.
std::string CarriedText(const std::vector<std::string>& lines) {
  std::string carried;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u);
    std::string_view text = lines[i];
    if (i > 0) {
      EXPECT_EQ(kContinuationPrefix, text.substr(0, kContinuationPrefix.size()));
      text.remove_prefix(std::min(text.size(), kContinuationPrefix.size()));
      EXPECT_LE(text.size(), 45u);
      carried += ' ';
    }
    carried += text;
  }
  return carried;
}

std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ') kept += c;
  }
  return kept;
}

TEST(EntryWriterTest, WordsSeparatedBySingleBlanksComeBackWhole) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 500; ++round) {
    std::string text = kHead;
    std::size_t words = random() % 40;
    for (std::size_t i = 0; i < words; ++i)
      text += ' ' + Word(1 + random() % 45, static_cast<char>('a' + i % 26));
    EXPECT_EQ(text, CarriedText(Written(text))) << text;
  }
}

TEST(EntryWriterTest, AnyBytesKeepTheWidthsAndLoseNoCharacter) {
  std::mt19937 random(4711);
  // Everything but the carriage return, which never reaches an entry text.
  const std::string alphabet("ab |\n\x1a\xdb\0", 8);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 400, ' ');
    for (char& c : text)
      c = alphabet[random() % alphabet.size()];
    EXPECT_EQ(WithoutBlanks(text), WithoutBlanks(CarriedText(Written(text))));
  }
}

}  // namespace
}  // namespace dabrin
