#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "files/file_calls.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "listing/listing_pass.h"
#include "run/report/date_change_lines.h"
#include "run/update/commit_gate.h"
#include "run/update/listing_replacement.h"
#include "run/update/stop_checked.h"

namespace dabrin {

// Passes over a listing that another program keeps changing (each attempt
// after a pass finding it changed) before a run gives up on it.
inline constexpr int kMostPasses = 3;

// A day `days` before `day`; the arithmetic wraps around in 16 bits, as the
// day numbers do.
DayNumber DaysBefore(DayNumber day, int days);

// The cutoff day of a run on the day `today_date_text` (MM-DD-YYYY): entries
// dated on or before it are examined.
DayNumber CutoffDay(const std::string& today_date_text, int days);

// Thrown when a listing is not to be updated as it stands: the message says
// why, naming it ("no backup DIR1.BAK to put back").
class UpdateRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an update does to its listing: re-date it, or put its backup back.
enum class UpdateKind { Redate, Restore };

// What one listing's update is given.
struct UpdateSettings {
  // The listing as the sysop named it: on the screens and in the log.
  std::string shown;
  // The listing on this machine (a DOS path resolved), used as it stands.
  std::string path;
  DayNumber cutoff_day = 0;
  DirectorySync directory_sync = DirectorySync::InAttempt;
  UpdateKind kind = UpdateKind::Redate;
  Rewrap rewrap = Rewrap::All;
  // Waits a moment (a tenth of a second, say) while a writer that locks the
  // listing finishes; throws SignalStop on a stop. At most `writer_moments`
  // of them per replacement, of which at most `open_writer_moments` for a
  // program that only has the previous listing open for writing.
  std::function<void()> pause = [] {};
  int writer_moments = 0;
  int open_writer_moments = 0;
  // Other names of the listing's file named in the run (hard links), which
  // are to name the new listing too.
  std::vector<std::string> other_names = {};
  // Keep a line for each date change of the pass (-v).
  bool tell_date_changes = false;
  // A board run's stop signals, held back across the renames of a group;
  // null where each rename holds them back alone.
  GroupStops* group_stops = nullptr;
};

// What an update refuses a listing for whose line `line` (from 1) ends in an
// LF alone, as a Unix editor writes it: read by the listing's line rules, it
// would be joined to the line after it.
inline std::string LineFeedRefusal(std::int64_t line) {
  return "line " + std::to_string(line) +
         " ends in LF only; PCBoard listings end in CR LF (convert it with unix2dos, from the "
         "dos2unix package)";
}

// What became of another name of a replaced listing: it names the new
// listing too, or `why` not.
struct OtherName {
  std::string name;
  std::string why;
};

// Replaced: the new listing is in place and the previous one is its backup.
// Unchanged: read again after a change, the listing needs no new form.
// Held: another program holds the listing; a later attempt may succeed.
// Failed: it cannot be replaced (the listing and the backup as they were).
// KeptChanging: another program changed the listing during each of
// kMostPasses passes.
enum class UpdateOutcome { Replaced, Unchanged, Held, Failed, KeptChanging };

// One listing's update from start to end: its names, its work file and the
// lock on it, the listing as the pass read it, the counters and the passes.
// The dialogue and the unattended run drive it through the same steps:
// Claim, Pass, and unless the listing came out unchanged, Sync (after
// StartWriteback, where several listings share the disk's waits) and Attempt
// until it is no longer Held; with DirectorySync::ByCaller, after a
// replacement, LateWritersWaiting and CatchLateWriter, then SyncDirectory; then Release after a
// replacement or Discard otherwise. A restore takes Claim, FindBackup and Attempt. A step's failure
// throws (FileError, WorkFileHeld, UpdateRefused; UpdateFailureText says
// what it means to the sysop), a stop throws SignalStop; the listing and its
// backup then stay as they were.
//
// A listing whose new form is byte for byte the listing as read is left
// alone: its inode, times and attributes stay, and so does its backup.
class ListingUpdate {
 public:
  // `display` is told of the counters of every pass; `stop` is asked before
  // every piece the pass reads or writes and before the rename.
  ListingUpdate(FileCalls& calls, UpdateSettings settings, CounterDisplay& display, StopCheck stop);
  ~ListingUpdate();
  ListingUpdate(const ListingUpdate&) = delete;
  ListingUpdate& operator=(const ListingUpdate&) = delete;

  // Takes the listing's work file: from here on, another run on the listing
  // is turned away until this update ends. Throws WorkFileHeld when another
  // run holds it.
  void Claim();
  // The files of this update that a sweep of "*.@@@" leaves, whatever their
  // names: the listing, its backup and its work file.
  std::vector<FileIdentity> OwnFiles();
  // Reads the listing as it stands and writes the new listing to the work
  // file, which takes the listing's attributes. Throws UpdateRefused
  // (LineFeedRefusal) for a listing with a line that ends in a line feed alone.
  void Pass();
  // True when the last pass wrote the listing as it read it.
  bool unchanged() const { return unchanged_; }
  // For a restore: notes the listing and its backup as they stand. Throws
  // UpdateRefused when there is no backup.
  void FindBackup();
  // Starts writing the work file back to the disk; Sync waits for it.
  void StartWriteback();
  void Sync();
  // One attempt at the replacement. A listing changed since it was read is
  // read again, its change kept, and the attempt made anew. With
  // DirectorySync::InAttempt a writer that waits for the previous listing
  // is caught here (see CatchLateWriter).
  UpdateOutcome Attempt();
  // After Replaced: each other name, as long as it still names the previous
  // listing, is made a name of the new listing, in one step (a fresh link
  // renamed over it), and its directory synced.
  std::vector<OtherName> NameOtherNames();
  // The listing's names, when it was read, that the run does not name: they
  // keep the previous listing.
  int unnamed_links() const { return unnamed_links_; }
  // After Replaced: the previous listing, which a writer may wait to lock;
  // nothing for a restore.
  std::optional<FileIdentity> previous_listing() const;
  // After Replaced, for a writer that waited to lock the previous listing
  // (`waited`: seen waiting at the last look) and writes into it once it is
  // let go, which makes it the backup: lets it in and waits for it; what it
  // added to the previous listing is added at the listing's end too, so
  // that the upload lands in the listing. Nothing when none waited (Release
  // looks again) or for a restore.
  void CatchLateWriter(bool waited);
  // For a restore that found no listing: the backup took its name, and
  // nothing became the backup.
  bool restored_without_listing() const { return listing_missing_; }
  // With DirectorySync::ByCaller: makes the replacement durable. Throws
  // FileError when that fails.
  void SyncDirectory();
  // After a replacement: gives up the work file's name and lets the previous
  // listing go; then, unless told not to, catches a writer that waits to
  // lock it as CatchLateWriter does. Throws FileError when its upload cannot
  // be added.
  void Release(bool look_for_late_writer = true);
  // Without a replacement: deletes this update's work file; the listing and
  // its backup stay as they were.
  void Discard();

  const std::string& shown() const { return settings_.shown; }
  // With tell_date_changes: the lines of the last pass's date changes.
  DateChangeLines* date_change_lines() { return date_change_lines_.get(); }
  UpdateKind kind() const { return settings_.kind; }
  const ReplacementNames& names() const { return names_; }
  const PassCounters& counters() const { return counters_; }
  // After Failed: what failed, where the system gave a cause ("Disk full
  // while copying DIR1 to DIR1.BAK.###.part"); else empty.
  const std::string& failure_cause() const { return failure_cause_; }
  // After Replaced: a writer that waited for the previous listing's lock
  // wrote into it, and what it wrote was added to the listing.
  bool late_upload_added() const { return late_upload_added_; }
  // The bytes of the new listing written so far.
  std::uint64_t size() const;

 private:
  void PassAgain();
  bool PassFrom(ListingFile& listing, bool check_unchanged);
  void AddLateUpload(int previous, bool waited);
  bool LateWriterAt(int previous, bool waited, int moment);
  void AppendLateUpload(int previous, std::uint64_t from, std::uint64_t to);
  int HoldListingFor(int moments);
  void CopyRange(int source, std::uint64_t from, std::uint64_t to, int target);
  void CountUnnamedLinks(nlink_t links);
  std::string NameAgain(const std::string& name);
  std::string LinkInPlaceOf(const ReplacementNames& other);
  void SettleLeftovers();
  UpdateOutcome AttemptRedate();
  UpdateOutcome AttemptRestore();
  UpdateOutcome RestoreWithoutListing();
  UpdateOutcome Outcome(AttemptOutcome outcome);

  FileCalls& calls_;
  FileOperations files_;
  UpdateSettings settings_;
  ReplacementNames names_;
  CounterDisplay& display_;
  StopCheck stop_;
  std::unique_ptr<WorkFile> work_file_;
  FileIdentity read_;
  PassCounters counters_;
  int passes_ = 0;
  bool unchanged_ = false;
  bool late_upload_added_ = false;
  int unnamed_links_ = 0;
  std::unique_ptr<DateChangeLines> date_change_lines_;
  std::string failure_cause_;
  // A restore's backup, as FindBackup found it, and whether the listing was
  // there at all.
  FileIdentity backup_;
  bool listing_missing_ = false;
};

// For each of the replaced listings' updates, whether a writer waits to lock
// its previous listing, all found in one look.
std::vector<bool> LateWritersWaiting(FileCalls& calls,
                                     const std::vector<const ListingUpdate*>& updates);

// What a failure of an update's step means to the sysop, the message both
// runs show: "Another run of Dabrin is updating DIR1", "Disk full while
// writing DIR1.###". Nothing for a failure that is none of the update's own
// (a signal, memory running out, a bug), which each run reports in its own
// terms.
std::optional<std::string> UpdateFailureText(const std::exception_ptr& failure,
                                             const std::string& shown);

}  // namespace dabrin
