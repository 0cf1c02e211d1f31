/*
 * Turns a DOS path into a path on this machine, one component at a time: each is looked up in the
 * directory reached so far, and the spelling found there goes into the result. A drive letter
 * selects the base directory from the drive map. While a ListedDirectories object is current on
 * the thread, lookups use its kept listings; otherwise each lookup lists the directory again. Both
 * ways must choose the same entry: the exact name, else the first in byte order that differs only
 * in letter case.
 */
#include "files/dos_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "listing/listing_text.h"

namespace dabrin {

namespace {

// The entry of `directory` that the DOS name means, or an empty name; the
// result is 0 or the errno of opening the directory.
int FindEntry(FileCalls& calls, const std::string& directory, std::string_view name,
              std::string& found) {
  if (ListedDirectories* listed = ListedDirectories::Current())
    return listed->Find(calls, directory, name, found);
  std::vector<std::string> names;
  if (const int error = calls.ListDirectory(directory, names)) return error;
  found.clear();
  for (const std::string& entry_name : names) {
    // An exact match replaces any looser one and ends the search. Otherwise the smallest stays:
    // "dir1" finds DIR1 before Dir1.
    if (entry_name == name) {
      found = entry_name;
      break;
    }
    if (EqualIgnoringCase(entry_name, name) && (found.empty() || entry_name < found))
      found = entry_name;
  }
  return 0;
}

// The path on this machine: the base (empty for the current directory) and
// the components found so far.
std::string Joined(const std::string& base, const std::vector<std::string>& components) {
  std::string path = base;
  for (const std::string& component : components) {
    // A base that already ends in a slash, such as "/", gets no second one.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += component;
  }
  return path.empty() ? "." : path;
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t begin = 0;
  // Empty and "." parts are dropped, so \A\\.\B gives A and B. The ".." parts stay for
  // ResolveDosPath to handle.
  while (begin <= path.size()) {
    std::size_t end = path.find('\\', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(begin, end - begin);
    if (!component.empty() && component != ".") components.push_back(component);
    begin = end + 1;
  }
  return components;
}

DosPathResolution Unresolved(std::string_view dos_path, const std::string& why) {
  return {{}, std::string(dos_path) + ": " + why};
}

std::string InCapitals(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), AsciiUpper);
  return key;
}

thread_local ListedDirectories* current_listed = nullptr;

}  // namespace

// Objects nest: each remembers the one it displaces and its destructor puts that one back. They
// must therefore end in the reverse order of their making, on the thread that made them.
ListedDirectories::ListedDirectories() : previous_(current_listed) {
  current_listed = this;
}

ListedDirectories::~ListedDirectories() {
  current_listed = previous_;
}

ListedDirectories* ListedDirectories::Current() {
  return current_listed;
}

int ListedDirectories::Find(FileCalls& calls, const std::string& directory, std::string_view name,
                            std::string& found) {
  const Listing& listing = ListingOf(calls, directory);
  found.clear();
  if (listing.error != 0) return listing.error;
  const auto spellings = listing.names.find(InCapitals(name));
  if (spellings == listing.names.end()) return 0;
  const std::vector<std::string>& names = spellings->second;
  // ListingOf sorted the names, so the front one is the smallest spelling.
  const auto exact = std::find(names.begin(), names.end(), name);
  found = exact != names.end() ? *exact : names.front();
  return 0;
}

// A failed listing is kept with its error like any other, so later lookups get the same error
// without another attempt. Entries created after a directory was listed are not found through the
// kept listing.
const ListedDirectories::Listing& ListedDirectories::ListingOf(FileCalls& calls,
                                                               const std::string& directory) {
  if (const auto known = listings_.find(directory); known != listings_.end()) return known->second;
  Listing listing;
  std::vector<std::string> names;
  listing.error = calls.ListDirectory(directory, names);
  // Sorted before grouping, so that each group of spellings is in byte order, as Find expects.
  std::sort(names.begin(), names.end());
  for (std::string& name : names)
    listing.names[InCapitals(name)].push_back(std::move(name));
  return listings_.emplace(directory, std::move(listing)).first->second;
}

DriveMappingReading ReadDriveMapping(std::string_view text) {
  DriveMappingReading reading;
  // At least one character must follow the colon: "C:" is refused, while "c:/srv" gives the letter
  // C and the directory "/srv".
  if (text.size() < 3 || !IsLetter(text[0]) || text[1] != ':') {
    reading.error = "invalid drive mapping '" + std::string(text) +
                    "': give a drive letter, a colon and a directory, as in C:/srv/dos/c";
    return reading;
  }
  reading.letter = AsciiUpper(text[0]);
  reading.directory = text.substr(2);
  return reading;
}

DosPathResolution ResolveDosPath(FileCalls& calls, std::string_view dos_path,
                                 const DriveMap& drives) {
  if (dos_path.empty()) return {{}, "empty DOS path"};
  std::string base;
  std::string_view rest = dos_path;
  // The rest is taken from the drive's base with or without a backslash, so C:DIR1 and C:\DIR1
  // mean the same.
  const bool on_drive = rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':';
  if (on_drive) {
    const char letter = AsciiUpper(rest[0]);
    const auto drive = drives.find(letter);
    if (drive == drives.end()) {
      return Unresolved(dos_path, std::string("drive ") + letter +
                                      ": is not mapped (--drive=" + letter + ":DIR)");
    }
    base = drive->second;
    rest.remove_prefix(2);
  } else if (rest.front() == '\\') {
    return Unresolved(dos_path, "a path from the root needs a drive letter");
  }

  std::vector<std::string> found;
  for (std::string_view component : Components(rest)) {
    if (component == "..") {
      // Takes back the last component found, but never a kept "..", so ..\.. becomes "../..". On a
      // drive, C:\A\..\.. is refused at the second "..", where nothing is left to take back.
      if (!found.empty() && found.back() != "..") {
        found.pop_back();
      } else if (on_drive) {
        return Unresolved(dos_path, "leads outside its drive");
      } else {
        found.emplace_back("..");
      }
      continue;
    }
    const std::string directory = Joined(base, found);
    std::string name;
    if (const int error = FindEntry(calls, directory, component, name); error != 0)
      return Unresolved(dos_path, "cannot search " + directory + ": " + std::strerror(error));
    // No error and no name means that the directory was read but has no such entry. This holds for
    // a component that a later ".." takes back, too: it must exist.
    if (name.empty())
      return Unresolved(dos_path, "no " + std::string(component) + " in " + directory);
    found.push_back(name);
  }
  return {Joined(base, found), {}};
}

}  // namespace dabrin
