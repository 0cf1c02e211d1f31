#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "files/file_calls.h"
#include "listing/listing_pass.h"

namespace dabrin {

// The lines -v writes for one listing, one for each entry counted among its
// date changes, as the pass tells them, one more for an earlier note that
// stays (the next run applies it) and one for each note left because its
// date is not complete:
//   DIR1: ARJ241A.ZIP 07-12-93 -> 06-30-93, removed "Last revision date in archive: 06-30-1993"
//   DIR1: ARJ241A.ZIP: an earlier note stays: "files - new:03-01-93"
//   DIR42: ANACOOK2.ZIP: note left, its date "7-16-94" is not complete
// They wait for the listing's own line, beyond a few kilobytes in a file of
// their own that no name leads to, so that their memory does not grow with
// the listing. A pass made again tells them anew.
class DateChangeLines : public DateChangeObserver {
 public:
  // `directory` holds the spool when one is needed.
  DateChangeLines(FileCalls& calls, std::string shown, std::string directory);
  ~DateChangeLines() override;
  DateChangeLines(const DateChangeLines&) = delete;
  DateChangeLines& operator=(const DateChangeLines&) = delete;

  void EntryRedated(const DateChange& change) override;
  void NoteLeft(std::string_view file_name, std::string_view date) override;
  // Forgets the lines told so far: the listing is passed again.
  void Restart();
  // Hands each line told, in order and without its end, to `line`. Throws
  // FileError when the spool cannot be written or read.
  void ForEachLine(const std::function<void(const std::string&)>& line);

 private:
  void Hold(const std::string& line);
  void Spill();

  FileCalls& calls_;
  std::string shown_;
  std::string directory_;
  std::string held_;
  int spool_ = -1;
  std::uint64_t spooled_ = 0;
};

// One line of -v for a date change of the listing `shown`.
std::string DateChangeLine(const std::string& shown, const DateChange& change);

}  // namespace dabrin
