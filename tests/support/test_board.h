#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/pty_session.h"

namespace dabrin {

// The sample board's listing, byte for byte.
const std::string& SampleListing();
// The sample listing as a run 14 days back rewrites it: the dialogue, and an
// unattended run with --rewrap=all.
const std::string& RewrittenSample();
// The sample listing as an unattended run 14 days back re-dates it: only the
// entries with a note change.
const std::string& DatedSample();
// What an unattended run says of the sample listing it re-dated.
inline const std::string kSampleCounts = "43 lines, 8 ZIP entries, 6 date changes";

// The log's line for a listing replaced, with its line end.
inline std::string ReplacedLine(const std::string& listing,
                                const std::string& counts = kSampleCounts) {
  return listing + ": " + counts + "; replaced, backup " + listing + ".BAK\n";
}

// The text `times` over.
std::string Repeated(const std::string& text, std::size_t times);
// The sample listing `times` over: a listing whose pass takes a while.
std::string RepeatedSample(std::size_t times);

// A board of its own for one test: dabrin.cfg, whose first line names the
// listing, and the listing (by default the sample board's).
class TestBoard {
 public:
  explicit TestBoard(const std::string& listing_bytes = SampleListing(),
                     const std::string& listing_path = "DIR1");

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }
  // The listing, and the work and backup files beside it.
  std::filesystem::path listing() const { return dir_ / listing_path_; }
  std::filesystem::path work_file() const { return dir_ / (listing_path_ + ".###"); }
  std::filesystem::path backup() const { return dir_ / (listing_path_ + ".BAK"); }
  // Every name in the board's directory.
  std::set<std::string> Names() const;
  // Lets an unprivileged run reach the board: the scratch directory may be
  // entered by all, the board and its files belong to nobody.
  void GiveToNobody() const;

 private:
  ScopedTempDir dir_;
  std::string listing_path_;
};

}  // namespace dabrin
