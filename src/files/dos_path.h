#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// Where each DOS drive of a board lives on this machine: the drive letter in
// capitals and its directory, as given (`--drive=C:/srv/dos/c`).
using DriveMap = std::map<char, std::string>;

struct DriveMappingReading {
  char letter = 0;  // in capitals
  std::string directory;
  std::string error;  // set when the text is no "X:DIR", e.g. "--drive 'C': no directory"
};

// Reads one "X:DIR": a letter A-Z in either case, a colon and a directory
// that is not empty.
DriveMappingReading ReadDriveMapping(std::string_view text);

struct DosPathResolution {
  std::string path;   // the file on this machine; empty on an error
  std::string error;  // names the DOS path and why it does not resolve
};

// Finds the file that a DOS path names, e.g. "C:\PCB\DIR\DIR1" under the
// drive C: mapped to /srv/dos/c. "\" separates the components, and DOS names
// are case-blind: in each directory a name spelt exactly as given wins, else
// the first in byte order of those equal to it but for the case of the
// letters A-Z. Every component must exist; the last may be of any kind.
//
// - "C:DIR1" (no "\" after the colon) is taken from the drive's directory,
//   as DOS takes it from the drive's current directory.
// - A path without a drive letter ("DIR\DIR1") is taken from the current
//   directory; one from the root without a drive ("\PCB\DIR1") is an error,
//   since which drive DOS meant is not known.
// - Empty components and "." are skipped; ".." takes back the component
//   before it, and one that would climb above the drive's directory is an
//   error, so a DOS path never leads outside its drive. In a path without a
//   drive letter, leading ".." components are kept.
DosPathResolution ResolveDosPath(FileCalls& calls, std::string_view dos_path,
                                 const DriveMap& drives);

// While one lives, ResolveDosPath on its thread lists each directory once
// and looks names up in what it kept, so that the DOS paths of a whole board
// (a DLPATH.LST of 8,000 directories, a DIR.LST of 5,000 listings in one
// folder) take time in proportion to their number. For a run that only
// reads the board, such as the check: a directory changed while one lives
// is not seen. On a thread the one made last is used.
class ListedDirectories {
 public:
  ListedDirectories();
  ~ListedDirectories();
  ListedDirectories(const ListedDirectories&) = delete;
  ListedDirectories& operator=(const ListedDirectories&) = delete;

  // The one living on this thread, or null.
  static ListedDirectories* Current();

  // As FindEntry: 0 and the entry of `directory` that the DOS name means
  // (empty when none), or the errno of listing the directory.
  int Find(FileCalls& calls, const std::string& directory, std::string_view name,
           std::string& found);

 private:
  struct Listing {
    int error = 0;
    // By the name in capitals, every spelling of it, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> names;
  };

  const Listing& ListingOf(FileCalls& calls, const std::string& directory);

  std::unordered_map<std::string, Listing> listings_;
  ListedDirectories* previous_;
};

}  // namespace dabrin
