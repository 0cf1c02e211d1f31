#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/guarded_ops.h"
#include "files/listing_file_locks.h"
#include "files/listing_lease.h"
#include "files/previous_listing_hold.h"
#include "files/work_file.h"
#include "run/update/listing_update.h"

namespace dabrin {

// What one listing's update knows, carried from state to state: its names,
// its work file, the listing as the last pass read it and its counters. Only
// the update's own files use it.
struct ListingJob {
  ListingJob(UpdateTools tools, UpdateSettings settings);

  FileCalls& calls;
  FileOperations files;
  UpdateSettings settings;
  // The listing's status as its name was resolved, where the name is no
  // link: the first look of the lock of the listing's file.
  std::optional<FileStatus> named_status;
  ReplacementNames names;
  CounterDisplay& display;
  StopCheck stop;
  // The listing's file as named and as read (and a restore's backup),
  // locked by device and inode, so that a run given another of its names is
  // turned away; given up after the work file.
  ListingFileLocks file_locks;
  // The locks were given up while the listing waited, held.
  bool file_locks_given_up = false;
  std::unique_ptr<WorkFile> work_file;
  // After a replacement: the previous listing, held until the release.
  std::unique_ptr<PreviousListingHold> previous;
  // The listing as the last pass read it.
  FileIdentity read;
  // The read lease on the listing, from before the last pass read it until
  // the release; none where it was refused or the system grants none.
  std::unique_ptr<ListingLease> lease;
  // Another program had the listing open for writing when the last pass
  // asked for the lease.
  bool open_for_writing = false;
  // Why the system grants no lease on the listing; 0 where it does.
  int lease_unavailable = 0;
  // The lease was taken before the last pass read its first byte, so that
  // no change since the pass can have left it unbroken.
  bool read_under_lease = false;
  PassCounters counters;
  bool unchanged = false;
  // The work file of the last pass is durable.
  bool synced = false;
  int unnamed_links = 0;
  // The backup file was a second name of the listing as read.
  bool backup_is_listing = false;
  std::unique_ptr<DateChangeLines> date_change_lines;
  // A restore's backup, as FindBackup found it, and whether the listing was
  // there at all.
  FileIdentity backup;
  // The backup a restore puts back: the backup file, or an older one.
  std::string restore_from;
  // The run that made the backup, as recorded on it.
  std::optional<std::string> backup_run;
  bool listing_missing = false;
  // A restore's entries carried over from the listing (uploads made since
  // the backup), written after the backup in the work file; and the
  // backup's entries the listing lacks (deleted since), which come back.
  std::vector<std::string> carried;
  std::vector<std::string> deleted_since;
  bool late_upload_added = false;
  // What the run added from the backup before the pass, a late upload that
  // an earlier run left there ("1 late upload from DIR1.BAK added"); empty
  // for none.
  std::string late_uploads_note;
  // Another program held the listing when such an upload was to be added:
  // it stays in the backup, and the listing is not replaced until it is
  // added (the commit is held).
  bool late_upload_held = false;

  // A restore that puts the backup file itself in the listing's place, with
  // nothing to carry over.
  bool restores_by_rename() const {
    return settings.kind == UpdateKind::Restore && carried.empty();
  }
};

// Reads the listing as it stands into the work file (see
// ClaimedListing::Pass).
void PassListing(ListingJob& job);
// Asks for the lease on the listing open as `fd`, for reading only; on
// success the job keeps `fd` with the lease, else the caller closes it.
ListingLease::Taken LeaseListing(ListingJob& job, int fd);
// Notes the listing and its backup as they stand (see
// ClaimedListing::FindBackup).
void FindListingBackup(ListingJob& job);
// Writes the backup and the listing's entries it lacks to the work file, and
// notes the entries carried over and those deleted since (see carry_over.cc).
void WriteRestoredListing(ListingJob& job);

// What a writer that waited for the previous listing (open as `previous`,
// which is closed) added to it once it is done, added at the listing's end,
// under its lock. `waited`: the writer was seen waiting at the last look.
void AddLateUpload(ListingJob& job, int previous, bool waited, const WriterWaits& waits);

// Adds what the backup (or a new backup a killed run left) holds past the
// size its swap recorded at the listing's end, while the listing is still
// the file that swap put in place (see late_upload.cc); notes a listing held
// by another program meanwhile in `late_upload_held`.
void AddUploadsLeftInBackup(ListingJob& job);

// Makes `other`, still a name of the file the job read, a name of the new
// listing; the reason when it is not.
std::string NameAgain(ListingJob& job, const std::string& other);

}  // namespace dabrin
