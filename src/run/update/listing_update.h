#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "files/file_attributes.h"
#include "files/file_calls.h"
#include "listing/listing_pass.h"
#include "run/report/date_change_lines.h"
#include "run/update/commit_gate.h"
#include "run/update/listing_replacement.h"
#include "run/update/stop_checked.h"
#include "run/update/update_failure.h"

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

// What an update does to its listing: re-date it, or put its backup back.
enum class UpdateKind { Redate, Restore };

// What one listing's update is given.
struct UpdateSettings {
  // The listing as the sysop named it: on the screens and in the log.
  std::string shown;
  // The listing on this machine (a DOS path resolved), used as it stands.
  std::string path;
  DayNumber cutoff_day = 0;
  UpdateKind kind = UpdateKind::Redate;
  Rewrap rewrap = Rewrap::All;
  // Other names of the listing's file named in the run (hard links), which
  // are to name the new listing too.
  std::vector<std::string> other_names = {};
  // Keep a line for each date change of the pass (-v).
  bool tell_date_changes = false;
  // The run's identity, recorded on the backup a replacement makes (see
  // run_record.h); empty: this process's.
  std::string run = {};
  // The backups kept (see MoveOlderBackups), and for a restore which one it
  // puts back, 1 the newest.
  int keep = 1;
  int generation = 1;
  // The status `path` had when the board's names were looked at, where it
  // is no link: the listing's first look, not taken again.
  std::optional<FileStatus> named_status = std::nullopt;
};

// What an update works with: the file calls, the display told of the
// counters of every pass, and the check asked before every piece the pass
// reads or writes and before the rename, which throws SignalStop on a stop.
struct UpdateTools {
  FileCalls& calls;
  CounterDisplay& display;
  StopCheck stop;
};

// What became of another name of a replaced listing: it names the new
// listing too, or `why` not.
struct OtherName {
  std::string name;
  std::string why;
};

// A step's result: the next state, or why there is none.
template <typename State>
struct Stepped {
  std::optional<State> state;
  UpdateFailure failure;
  explicit operator bool() const { return state.has_value(); }
};

struct ListingJob;
class PassedListing;
class ReplacedListing;

// One listing's update is a job in three states, each step giving the next:
// a claimed listing (its work file taken, so that another run on it is
// turned away) is passed, or for a restore has its backup found; a passed
// listing is committed, which replaces it or gives it back (held, unchanged,
// failed); a replaced listing is released. A state dropped without its next
// step leaves the listing and its backup as they were, its work file
// deleted. A failure of a step is its result, a stop throws SignalStop.
class ClaimedListing {
 public:
  static Stepped<ClaimedListing> Claim(UpdateTools tools, UpdateSettings settings);
  ClaimedListing(ClaimedListing&&) noexcept;
  ClaimedListing& operator=(ClaimedListing&&) noexcept;
  ~ClaimedListing();

  const std::string& shown() const;
  // The files of this update that a sweep of "*.@@@" leaves, whatever their
  // names: the listing, its backup and its work file.
  std::vector<FileIdentity> OwnFiles();
  // Reads the listing as it stands and writes the new listing to the work
  // file, which takes the listing's attributes. A listing with a line that
  // ends in a line feed alone is refused (LineFeedRefusal).
  Stepped<PassedListing> Pass() &&;
  // For a restore: notes the listing and its backup as they stand; refused
  // when there is no backup.
  Stepped<PassedListing> FindBackup() &&;
  // The run ends with a fatal stop: the work file stays as far as it was
  // written, its lock given up.
  void LeaveWorkFile() &&;

 private:
  explicit ClaimedListing(std::unique_ptr<ListingJob> job);
  std::unique_ptr<ListingJob> job_;
};

// Replaced: the new listing is in place and the previous one is its backup.
// Unchanged: read again after a change, the listing needs no new form.
// Held: another program holds the listing; a later attempt may succeed.
// Failed: it cannot be replaced (the listing and the backup as they were).
// KeptChanging: another program changed the listing during each of
// kMostPasses passes.
enum class UpdateOutcome { Replaced, Unchanged, Held, Failed, KeptChanging };

struct Committed;

// A listing passed, its new form in the work file (or for a restore, its
// backup found), ready to be committed.
class PassedListing {
 public:
  PassedListing(PassedListing&&) noexcept;
  PassedListing& operator=(PassedListing&&) noexcept;
  ~PassedListing();

  const std::string& shown() const;
  UpdateKind kind() const;
  // True when the pass wrote the listing as it read it: it is left alone.
  bool unchanged() const;
  const PassCounters& counters() const;
  const ReplacementNames& names() const;
  // The bytes of the new listing written so far.
  std::uint64_t size() const;
  // Why the system grants no lease on the listing (see
  // files/listing_lease.h), so that a writer that takes no lock goes unseen;
  // 0 where it does.
  int lease_unavailable() const;
  // With tell_date_changes: the lines of the last pass's date changes.
  DateChangeLines* date_change_lines() const;
  // What was added from the backup before the pass (an upload an earlier
  // run left there); empty for none.
  const std::string& late_uploads_note() const;
  // Starts writing the work file back to the disk; Sync waits for it.
  std::optional<UpdateFailure> StartWriteback();
  std::optional<UpdateFailure> Sync();
  // While it waits for another attempt: its work file, once durable, is
  // closed, so that a queue of held listings keeps no descriptors. OpenAgain
  // opens it again before the next attempt; it fails ("Another run of Dabrin
  // is updating DIR1") where another run took the work file meanwhile.
  void CloseWhileHeld();
  std::optional<UpdateFailure> OpenAgain();
  // One attempt at the replacement, the stop signals held back around the
  // rename (with `group_stops`, for the renames of the rest of its group
  // too). A listing changed since it was read is read again, its change
  // kept, and the attempt made anew.
  Committed Commit(GroupStops* group_stops) &&;

 private:
  friend class ClaimedListing;
  explicit PassedListing(std::unique_ptr<ListingJob> job);
  std::unique_ptr<ListingJob> job_;
};

// How long a replaced listing waits for a writer that waits to lock, or
// has open, its previous listing: a moment at a time (`pause`), at most
// `moments` of them, of which at most `open_moments` for a program that only
// has it open for writing; and for the new listing, to add the upload, at
// most `held_moments` while another program holds it, and none once
// `stopped` (the upload then stays in the backup for the next run).
struct WriterWaits {
  std::function<void()> pause = [] {};
  int moments = 0;
  int open_moments = 0;
  int held_moments = 0;
  std::function<bool()> stopped = [] { return false; };
};

// A listing replaced: the work file is the listing and the previous listing
// its backup, held until the listing is released.
class ReplacedListing {
 public:
  ReplacedListing(ReplacedListing&&) noexcept;
  ReplacedListing& operator=(ReplacedListing&&) noexcept;
  ~ReplacedListing();

  const std::string& shown() const;
  UpdateKind kind() const;
  const PassCounters& counters() const;
  const ReplacementNames& names() const;
  DateChangeLines* date_change_lines();
  // The previous listing as it was read, while it is held; nothing for a
  // restore by rename.
  std::optional<FileIdentity> previous_listing() const;
  // A writer may wait for the previous listing's lock: the lease on it
  // broke, or the system gave none to tell.
  bool WriterMayWait() const;
  // For a restore that found no listing: the backup took its name, and
  // nothing became the backup.
  bool restored_without_listing() const;
  // For a restore: the entries of the listing that the backup lacked,
  // carried over to the restored listing's end; and the backup's entries
  // the listing lacked, which came back with it.
  const std::vector<std::string>& carried() const;
  // For a restore: the run recorded on the backup put back, which replaced
  // that listing; nothing where the backup has no record.
  const std::optional<std::string>& backup_run() const;
  // For a restore: the backup put back.
  const std::string& restored_from() const;
  const std::vector<std::string>& deleted_since() const;
  // The listing's names, when it was read, that the run does not name: they
  // keep the previous listing.
  int unnamed_links() const;
  // A writer that waited for the previous listing's lock wrote into it, and
  // what it wrote was added to the listing.
  bool late_upload_added() const;
  // As PassedListing::late_uploads_note.
  const std::string& late_uploads_note() const;
  // The backup file was a second name of the listing, and the previous
  // listing took its name afresh.
  bool made_fresh_backup() const;

  // For a writer seen waiting to lock the previous listing at the last look:
  // it is let in and waited for, and what it added to the previous listing
  // (which makes it the backup) is added at the listing's end too, so that
  // the upload lands in the listing.
  std::optional<UpdateFailure> CatchWaitingWriter(const WriterWaits& waits);
  // Makes the replacement durable: syncs its directory.
  std::optional<UpdateFailure> SyncDirectory();
  // Gives up the work file's name and lets the previous listing go; then,
  // unless told not to, catches a writer that asked for it since the last
  // look, as CatchWaitingWriter does.
  std::optional<UpdateFailure> Release(const WriterWaits& waits, bool look_for_late_writer);
  // Each other name, as long as it still names the previous listing, made a
  // name of the new listing in one step (a fresh link renamed over it), its
  // directory synced.
  std::vector<OtherName> NameOtherNames();

 private:
  friend class PassedListing;
  explicit ReplacedListing(std::unique_ptr<ListingJob> job);
  std::unique_ptr<ListingJob> job_;
};

// What a commit came to: the replaced listing, or the listing as passed for
// any other outcome, to report or attempt again (dropped, it is discarded).
struct Committed {
  UpdateOutcome outcome = UpdateOutcome::Failed;
  std::optional<ReplacedListing> replaced;
  std::optional<PassedListing> passed;
  // After Failed: what failed, where the system gave a cause ("Disk full
  // while copying DIR1 to DIR1.BAK.###.part"); else empty.
  std::string cause;
  // The step itself failed (the listing was not replaced, or its backup
  // could not be put in place): its failure, whatever the outcome says.
  std::optional<UpdateFailure> failure;
};

// For each of the replaced listings, whether a writer waits to lock its
// previous listing, all found in one look.
std::vector<bool> LateWritersWaiting(FileCalls& calls,
                                     const std::vector<const ReplacedListing*>& listings);

}  // namespace dabrin
