/*
 * Turns the DOS paths stored in CNAMES.@@@ and DIR.LST files into listings on this machine, each
 * with the place its files are offered from. Control goes from a CNAMES.@@@ file to its
 * conferences, and from each of these to its DIR.LST records and upload DIR files; a DIR.LST named
 * on its own enters at the records. Each step appends to one BoardListings, so a path that does
 * not resolve becomes a failure there and the work goes on with the next.
 */
#include "run/board/conference_targets.h"

#include <set>

#include "files/cnames.h"
#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

// The conference whose DIR.LST is read, for its listings' download source
// and for the failures, which name the CNAMES.@@@ file and the conference.
struct ConferenceContext {
  // Two of the fields are references, to the caller's name of the CNAMES.@@@ file and into its
  // Conference: a context must not outlive either.
  const std::string& cnames;
  const std::string title;
  const std::string& download_path_list;
};

// The conference's own list wins over the record's download path, and only one of the two is ever
// filled in. A conference without a list falls back to the record, and the source is then named by
// the DIR.LST file, not by the conference.
DownloadSource SourceOf(const DirListEntry& entry, const std::string& dir_list,
                        const ConferenceContext* conference) {
  if (conference != nullptr && !conference->download_path_list.empty())
    return {conference->download_path_list, {}, conference->title};
  return {{}, entry.download_path, dir_list};
}

// `conference` is null for a DIR.LST named outside any conference.
void AddDirListRecords(FileCalls& calls, const std::string& dir_list, const DriveMap& drives,
                       const EnvironmentLookup& environment, const ConferenceContext* conference,
                       BoardListings& board) {
  const DirListReading reading = ReadDirList(calls, dir_list, environment);
  if (!reading.error.empty()) {
    if (conference == nullptr) {
      board.failures.push_back({"", reading.error});
    } else {
      board.failures.push_back({conference->cnames, conference->title + ": " + reading.error});
    }
    return;
  }
  // A bad record costs only itself: with three records of which the second does not resolve, two
  // listings and one failure are added.
  for (const DirListEntry& entry : reading.entries) {
    if (!entry.error.empty()) {
      board.failures.push_back({dir_list, entry.error});
      continue;
    }
    const DosPathResolution resolved = ResolveDosPath(calls, entry.listing_path, drives);
    if (!resolved.error.empty()) {
      board.failures.push_back({dir_list, resolved.error});
      continue;
    }
    board.listings.push_back(
        {{resolved.path, resolved.path}, SourceOf(entry, dir_list, conference)});
  }
}

// The two sets last for the whole collection, so a file met again under a later conference is
// still known.
class ConferenceCollection {
 public:
  ConferenceCollection(FileCalls& calls, const UnattendedRun& run,
                       const EnvironmentLookup& environment, BoardListings& board)
      : calls_(calls), run_(run), environment_(environment), board_(board) {}

  void AddFile(const std::string& cnames) {
    // Compared as spelled, not resolved: two spellings of one file are both read. A name is noted
    // before the reading, so a file that fails is told of once.
    if (!cnames_read_.insert(cnames).second) return;
    const ConferencesReading reading = ReadConferences(calls_, cnames);
    // An error does not return here: conferences read along with it are still added below.
    if (!reading.error.empty()) board_.failures.push_back({"", reading.error});
    // As a DIR.LST that names no listing: nothing of it to re-date or check.
    if (reading.error.empty() && reading.conferences.empty())
      board_.warnings.push_back(ShellQuoted(cnames) + ": warning: it names no conference");
    for (const Conference& conference : reading.conferences)
      AddConference(cnames, conference);
  }

 private:
  void AddConference(const std::string& cnames, const Conference& conference) {
    if (!conference.error.empty()) {
      board_.failures.push_back({cnames, conference.error});
      return;
    }
    const ConferenceContext context{cnames, ConferenceTitle(conference),
                                    conference.download_path_list};
    if (!conference.dir_list.empty()) AddDirList(context, conference.dir_list);
    AddUploadListing(context, "public upload DIR file", conference.public_upload_listing);
    AddUploadListing(context, "private upload DIR file", conference.private_upload_listing);
  }

  void AddDirList(const ConferenceContext& conference, const std::string& dos_path) {
    const DosPathResolution dir_list = Resolve(dos_path);
    if (!dir_list.error.empty()) {
      Fail(conference, "DIR.LST " + dir_list.error);
      return;
    }
    // Compared after resolving, so different DOS spellings of one path count as one. When
    // conferences 1 and 2 share a DIR.LST, its listings come in once, with the download source and
    // title of conference 1.
    if (!dir_lists_read_.insert(dir_list.path).second) return;
    AddDirListRecords(calls_, dir_list.path, run_.drives, environment_, &conference, board_);
  }

  // An upload DIR file is a listing of the conference's files like any other.
  void AddUploadListing(const ConferenceContext& conference, const std::string& what,
                        const std::string& dos_path) {
    if (dos_path.empty()) return;
    const DosPathResolution listing = Resolve(dos_path);
    if (!listing.error.empty()) {
      Fail(conference, what + " " + listing.error);
      return;
    }
    // No DIR.LST record stands behind this listing, so there is no download path to fall back on:
    // with no list in the conference, both paths stay empty.
    board_.listings.push_back(
        {{listing.path, listing.path}, {conference.download_path_list, {}, conference.title}});
  }

  DosPathResolution Resolve(const std::string& dos_path) {
    return ResolveBoardPath(calls_, dos_path, run_.drives, environment_);
  }

  void Fail(const ConferenceContext& conference, const std::string& why) {
    board_.failures.push_back({conference.cnames, conference.title + ": " + why});
  }

  FileCalls& calls_;
  const UnattendedRun& run_;
  const EnvironmentLookup& environment_;
  BoardListings& board_;
  std::set<std::string> cnames_read_;
  std::set<std::string> dir_lists_read_;
};

}  // namespace

DosPathResolution ResolveBoardPath(FileCalls& calls, std::string_view dos_path,
                                   const DriveMap& drives, const EnvironmentLookup& environment) {
  std::string expanded;
  std::string unset_name;
  // The message quotes the path as stored: with GAMES unset, %GAMES%\DIR.LST gives
  // "%GAMES%\DIR.LST: %GAMES% is not set".
  if (!ExpandEnvironmentNames(dos_path, environment, expanded, unset_name))
    return {{}, std::string(dos_path) + ": %" + unset_name + "% is not set"};
  return ResolveDosPath(calls, expanded, drives);
}

void AddDirListListings(FileCalls& calls, const std::string& dir_list, const DriveMap& drives,
                        const EnvironmentLookup& environment, BoardListings& board) {
  AddDirListRecords(calls, dir_list, drives, environment, nullptr, board);
}

BoardListings CollectConferenceListings(FileCalls& calls, const UnattendedRun& run,
                                        const EnvironmentLookup& environment) {
  BoardListings board;
  ConferenceCollection collection(calls, run, environment, board);
  for (const std::string& cnames : run.cnames)
    collection.AddFile(cnames);
  return board;
}

void AddConferenceTargets(FileCalls& calls, const UnattendedRun& run,
                          const EnvironmentLookup& environment, ListingTargets& targets) {
  const BoardListings board = CollectConferenceListings(calls, run, environment);
  // Only the target is passed on; the download source is dropped here.
  for (const BoardListing& listing : board.listings)
    targets.listings.push_back(listing.target);
  for (const BoardFailure& failure : board.failures) {
    targets.failures.push_back({failure.shown.empty()
                                    ? failure.message
                                    : ShellQuoted(failure.shown) + ": " + failure.message});
  }
  targets.warnings.insert(targets.warnings.end(), board.warnings.begin(), board.warnings.end());
}

}  // namespace dabrin
