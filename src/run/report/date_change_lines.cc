/*
 * Turns each date change or left note into a line of text and keeps the lines in order until they
 * are asked for. Lines gather in `held_`; at 64 KiB the whole buffer moves to the end of a spool
 * file, so the spool always holds the older lines. ForEachLine reads the spool first, then
 * `held_`, and ends by emptying both through Restart, which the destructor shares.
 */
#include "run/report/date_change_lines.h"

#include <cerrno>
#include <utility>

#include "files/composed_calls.h"
#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

// Beyond this the lines go to the spool.
constexpr std::size_t kHeldBytes = 64 * 1024;
constexpr std::size_t kReadPiece = 64 * 1024;

// The note as it stood, in double quotes: a quote or a backslash in it is
// escaped; the log writes any other byte that is not printable as \ooo.
std::string Quoted(std::string_view note) {
  std::string quoted = "\"";
  for (char c : note) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string DateChangeLine(const std::string& shown, const DateChange& change) {
  return ShellQuoted(shown) + ": " + ShellQuoted(std::string(change.file_name)) + " " +
         std::string(change.old_date) + " -> " + std::string(change.new_date) + ", removed " +
         Quoted(change.note);
}

DateChangeLines::DateChangeLines(FileCalls& calls, std::string shown, std::string directory)
    : calls_(calls), shown_(std::move(shown)), directory_(std::move(directory)) {}

DateChangeLines::~DateChangeLines() {
  Restart();
}

void DateChangeLines::EntryRedated(const DateChange& change) {
  Hold(DateChangeLine(shown_, change));
  if (!change.earlier_note.empty()) {
    Hold(ShellQuoted(shown_) + ": " + ShellQuoted(std::string(change.file_name)) +
         ": an earlier note stays: " + Quoted(change.earlier_note));
  }
}

void DateChangeLines::NoteLeft(std::string_view file_name, std::string_view date) {
  Hold(ShellQuoted(shown_) + ": " + ShellQuoted(std::string(file_name)) + ": note left, its date " +
       Quoted(date) + " is not complete");
}

void DateChangeLines::Hold(const std::string& line) {
  held_ += line;
  held_ += '\n';
  // Tested only after the newline is added, so a spill never cuts a line in two.
  if (held_.size() >= kHeldBytes) Spill();
}

void DateChangeLines::Restart() {
  held_.clear();
  if (spool_ >= 0) calls_.Close(spool_);
  spool_ = -1;
  spooled_ = 0;
}

void DateChangeLines::Spill() {
  if (spool_ < 0) {
    if (const int error = CreateTemporary(calls_, directory_, spool_)) {
      // Keeps Restart from closing a descriptor after a failed creation.
      spool_ = -1;
      ThrowFileError(calls_, error, "creating a file in", directory_);
    }
  }
  if (const int error = WriteWhole(calls_, spool_, held_.data(), held_.size()))
    ThrowFileError(calls_, error, "writing a file in", directory_);
  // Counted only after the whole write succeeded: ForEachLine reads exactly this many bytes.
  spooled_ += held_.size();
  held_.clear();
}

void DateChangeLines::ForEachLine(const std::function<void(const std::string&)>& line) {
  std::string text;
  // The whole lines of `text` go on; the part of a line after them waits.
  const auto hand_on = [&] {
    // With "ab\ncd" in `text`, "ab" is handed on and "cd" stays for the next piece to complete.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      line(text.substr(start, end - start));
    text.erase(0, start);
  };
  std::string piece(kReadPiece, '\0');
  for (std::uint64_t offset = 0; offset < spooled_;) {
    std::size_t count = 0;
    const int error = calls_.ReadAt(spool_, offset, piece.data(), piece.size(), count);
    // No bytes before `spooled_` is reached means the spool is shorter than what was written;
    // without this test the loop would never end.
    if (error != 0 || count == 0)
      ThrowFileError(calls_, error != 0 ? error : EIO, "reading a file in", directory_);
    text.append(piece, 0, count);
    offset += count;
    hand_on();
  }
  text += held_;
  hand_on();
  // Not reached when `line` throws; the lines then stay until Restart or the destructor.
  Restart();
}

}  // namespace dabrin
