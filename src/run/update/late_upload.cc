// A writer that waited to lock the previous listing writes into it once the
// run lets it go. It is waited for as long as it holds the previous listing,
// or waits to, up to the writer's own limit (whatever --wait says: a writer
// queued behind the run is always given its turn); what it added is then
// read from the previous listing itself (the backup is only a copy of it
// where the file system has no hard links) and added to the listing, under
// the listing's lock and at its end, after whatever the board wrote there
// since: the upload lands in the listing, and no file is replaced again (a
// new rename would give a writer waiting on the listing the same slip). It
// is re-dated, if old enough, by the next run.
//
// What cannot be added now stays in the backup, past the size the swap
// recorded on it (run_record.h): a listing held by another program for
// longer than --wait, a run stopped or killed. The next run on the listing
// adds it before it reads the listing, and the record then says so.

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "files/composed_calls.h"
#include "files/file_error.h"
#include "listing/entry_rules.h"
#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"
#include "run/update/listing_job.h"
#include "run/update/run_record.h"

namespace dabrin {
namespace {

// A descriptor of the job's, closed when this goes, however the work with
// it ends.
class ClosedAtEnd {
 public:
  ClosedAtEnd(ListingJob& job, int fd) : job_(job), fd_(fd) {}
  ~ClosedAtEnd() { job_.files.Close(fd_); }
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

 private:
  ListingJob& job_;
  int fd_;
};

// True while a writer may still write into the previous listing: one holds
// it or waits for it; or, where the system tells, one has it open for
// writing: a writer let in holds no lock until it has run, and one may have
// asked for the lock after the last look. A program may keep it open for
// long, so that alone is waited for a little only. Where the system cannot
// tell, a writer seen waiting is given one moment to take the lock.
bool LateWriterAt(ListingJob& job, int previous, bool waited, int moment,
                  const WriterWaits& waits) {
  bool open = false;
  const int unknown = TestOpenForWriting(job.calls, previous, open);
  if (!unknown && !open) return false;
  if (unknown && !waited) return false;
  if (unknown && moment == 0) return true;
  bool held = false;
  if (TestLocksOf(job.calls, previous, held) == 0 && held) return true;
  if (job.files.LockWaitedFor({job.read}).front()) return true;
  return !unknown && moment < waits.open_moments;
}

// The listing open for writing under a write lease; -1 while another
// program has it open (or it cannot be opened). Where the system grants no
// lease, `unavailable` is set.
int LeasedForWriting(ListingJob& job, bool& unavailable) {
  int fd = -1;
  if (OpenToLock(job.calls, job.names.listing, fd) != 0) return -1;
  const int error = ListingLease::TakeForWriting(job.calls, fd);
  if (error == 0) return fd;
  job.calls.Close(fd);
  unavailable = error != EAGAIN;
  return -1;
}

// The listing, held for an append as long as another program holds it, up
// to the held listing's wait (not after a stop); -1 when it stays held (or
// cannot be opened). Where the system grants leases, it is written only
// under a write lease: a program that has it open may write at an end it
// took before, and one that opens it meanwhile waits, and takes the end
// after the upload. Elsewhere it is written under its locks.
int HoldListingFor(ListingJob& job, const WriterWaits& waits) {
  bool unavailable = job.lease_unavailable != 0;
  for (int moment = 0;; ++moment) {
    int held = unavailable ? -1 : LeasedForWriting(job, unavailable);
    if (unavailable) held = job.files.HoldFile(job.names.listing);
    if (held >= 0 || moment >= waits.held_moments || waits.stopped()) return held;
    waits.pause();
  }
}

// Counts the entry lines of bytes given piece by piece; a line is judged by
// its first columns, which are all an entry line's test reads.
class EntryLineCount {
 public:
  void Take(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        count_ += IsEntryLine(line_) ? 1 : 0;
        line_.clear();
      } else if (line_.size() < kHeldColumns) {
        line_.push_back(data[i]);
      }
    }
  }
  int count() const { return count_; }

 private:
  static constexpr std::size_t kHeldColumns = 128;
  std::string line_;
  int count_ = 0;
};

// Bytes [from, to) of the file open as `source` (named `source_name`), at
// the end of the file open as `target` (named `target_name`).
void CopyRange(ListingJob& job, int source, const std::string& source_name, std::uint64_t from,
               std::uint64_t to, int target, const std::string& target_name,
               EntryLineCount* entries = nullptr) {
  FileStatus status;
  if (const int error = job.calls.StatusOf(target, status))
    ThrowFileError(job.calls, error, "writing", target_name);
  std::uint64_t end = static_cast<std::uint64_t>(status.identity.size);
  std::vector<char> piece(std::min<std::uint64_t>(to - from, 1 << 20));
  for (std::uint64_t at = from; at < to;) {
    std::size_t count = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - at, piece.size()));
    if (const int error = job.calls.ReadAt(source, at, piece.data(), wanted, count))
      ThrowFileError(job.calls, error, "reading", source_name);
    if (count == 0) return;
    if (entries) entries->Take(piece.data(), count);
    for (std::size_t done = 0; done < count;) {
      std::size_t written = 0;
      const int error = job.calls.WriteAt(target, end, piece.data() + done, count - done, written);
      if (error != 0 || written == 0)
        ThrowFileError(job.calls, error != 0 ? error : ENOSPC, "writing", target_name);
      done += written;
      end += written;
    }
    at += count;
  }
}

// As CopyRange, and the target synced.
void CopyRangeSynced(ListingJob& job, int source, const std::string& source_name,
                     std::uint64_t from, std::uint64_t to, int target,
                     const std::string& target_name, EntryLineCount* entries = nullptr) {
  CopyRange(job, source, source_name, from, to, target, target_name, entries);
  if (const int error = job.calls.Sync(target))
    ThrowFileError(job.calls, error, "syncing", target_name);
}

// The backup's record of an append about to be made, and once it is made:
// the bytes before `to` are then in the listing, and no run adds them twice.
void RecordAdding(ListingJob& job, const std::string& backup, std::uint64_t at, std::uint64_t to) {
  std::optional<SwapRecord> swap = RecordedSwap(job.calls, backup);
  if (!swap) return;
  swap->adding_at = at;
  swap->adding_to = to;
  RecordSwap(job.calls, backup, *swap);
}

void RecordCaughtUpTo(ListingJob& job, const std::string& backup, std::uint64_t size) {
  std::optional<SwapRecord> swap = RecordedSwap(job.calls, backup);
  if (!swap) return;
  swap->size = size;
  swap->adding_at = 0;
  swap->adding_to = 0;
  RecordSwap(job.calls, backup, *swap);
}

// Bytes [from, to) of the file open as `source`, at the listing's end, which
// is held for it and synced; false when the listing stays held by another
// program past the wait. With `record_on`, the backup whose record says so.
bool AppendToListing(ListingJob& job, int source, const std::string& source_name,
                     std::uint64_t from, std::uint64_t to, const WriterWaits& waits,
                     const std::string* record_on, EntryLineCount* entries = nullptr) {
  const int listing = HoldListingFor(job, waits);
  if (listing < 0) return false;
  {
    const ClosedAtEnd closed(job, listing);
    FileStatus status;
    if (const int error = job.calls.StatusOf(listing, status))
      ThrowFileError(job.calls, error, "writing", job.names.listing);
    if (record_on)
      RecordAdding(job, *record_on, static_cast<std::uint64_t>(status.identity.size), to);
    CopyRangeSynced(job, source, source_name, from, to, listing, job.names.listing, entries);
  }
  if (record_on) RecordCaughtUpTo(job, *record_on, to);
  return true;
}

// True when bytes [from, to) of the file open as `one` stand at `at` in the
// file open as `other`.
bool SameBytesAt(FileCalls& calls, int one, std::uint64_t from, std::uint64_t to, int other,
                 std::uint64_t at) {
  std::vector<char> mine(std::min<std::uint64_t>(to - from, 1 << 16));
  std::vector<char> theirs(mine.size());
  for (std::uint64_t done = 0; from + done < to;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - from - done, mine.size()));
    std::size_t got = 0;
    std::size_t got_there = 0;
    if (calls.ReadAt(one, from + done, mine.data(), wanted, got) != 0 ||
        calls.ReadAt(other, at + done, theirs.data(), wanted, got_there) != 0 || got == 0 ||
        got_there != got || !std::equal(mine.data(), mine.data() + got, theirs.data()))
      return false;
    done += got;
  }
  return true;
}

// A run killed while it added the backup's bytes may have added them all:
// the listing then holds them where the record says, and the record moves
// past them.
void SettleAdding(ListingJob& job, const std::string& name, int backup, SwapRecord& swap) {
  int listing = -1;
  if (job.calls.OpenForReading(job.names.listing, listing) != 0) return;
  const bool added =
      SameBytesAt(job.calls, backup, swap.size, swap.adding_to, listing, swap.adding_at);
  job.files.Close(listing);
  if (added) swap.size = swap.adding_to;
  swap.adding_at = 0;
  swap.adding_to = 0;
  RecordSwap(job.calls, name, swap);
}

// A backup that is a copy of the previous listing lacks what the writer
// wrote into the previous listing itself: it gets it at its end, so that the
// next run finds it there past the recorded size.
void KeepInBackup(ListingJob& job, int previous, std::uint64_t from, std::uint64_t to) {
  const std::optional<FileIdentity> backup = job.files.Identify(job.names.backup);
  if (!backup || backup->SameFile(job.read) || static_cast<std::uint64_t>(backup->size) != from)
    return;
  int fd = -1;
  if (const int error = job.calls.OpenForAppend(job.names.backup, fd))
    ThrowFileError(job.calls, error, "opening", job.names.backup);
  const ClosedAtEnd closed(job, fd);
  CopyRangeSynced(job, previous, job.names.backup, from, to, fd, job.names.backup);
}

// The work file, now the listing, lets go of its own lock first (a restore
// by rename has none on it). A listing held past the wait leaves the upload
// in the backup for the next run, and fails with that cause.
void AppendLateUpload(ListingJob& job, int previous, std::uint64_t from, std::uint64_t to,
                      const WriterWaits& waits) {
  if (!job.restores_by_rename()) job.work_file->CloseRenamedFile();
  // Only a backup that is the previous listing's own file got the bytes.
  const std::optional<FileIdentity> backup = job.files.Identify(job.names.backup);
  const bool recorded = backup && backup->SameFile(job.read);
  if (!AppendToListing(job, previous, job.names.backup, from, to, waits,
                       recorded ? &job.names.backup : nullptr)) {
    KeepInBackup(job, previous, from, to);
    throw UpdateRefused("held by another program after its replacement; the late upload in " +
                        job.names.backup + " is added by the next run");
  }
  job.late_upload_added = true;
}

void AddUploadOf(ListingJob& job, int previous, bool waited, const WriterWaits& waits) {
  for (int moment = 0; moment < waits.moments; ++moment) {
    if (!LateWriterAt(job, previous, waited, moment, waits)) break;
    waits.pause();
  }
  FileStatus status;
  const auto from = static_cast<std::uint64_t>(job.read.size);
  if (job.calls.StatusOf(previous, status) == 0 &&
      static_cast<std::uint64_t>(status.identity.size) > from)
    AppendLateUpload(job, previous, from, static_cast<std::uint64_t>(status.identity.size), waits);
}

// What the backup `name` holds past its recorded swap, at the listing's end.
void AddBackupTail(ListingJob& job, const std::string& name, SwapRecord swap, std::uint64_t to) {
  int backup = -1;
  if (const int error = job.calls.OpenForReading(name, backup))
    ThrowFileError(job.calls, error, "opening", name);
  EntryLineCount entries;
  bool added = true;
  {
    const ClosedAtEnd closed(job, backup);
    if (swap.adding()) SettleAdding(job, name, backup, swap);
    if (to > swap.size)
      added = AppendToListing(job, backup, name, swap.size, to, {}, &name, &entries);
  }
  job.late_upload_held = !added;
  if (!added) {
    job.late_uploads_note = "held by another program; the late upload in " + ShellQuoted(name) +
                            " is added by the next run";
    return;
  }
  if (to <= swap.size) return;
  job.late_uploads_note = Counted(entries.count(), "late upload", "late uploads") + " from " +
                          ShellQuoted(name) + " added";
}

}  // namespace

void AddLateUpload(ListingJob& job, int previous, bool waited, const WriterWaits& waits) {
  const ClosedAtEnd closed(job, previous);
  AddUploadOf(job, previous, waited, waits);
}

// Only one file's record can name the listing: the backup's, or where a
// run was killed before its new backup took the backup's name, the new
// backup's, which is looked at only then.
void AddUploadsLeftInBackup(ListingJob& job) {
  job.late_uploads_note.clear();
  job.late_upload_held = false;
  for (const std::string* name : {&job.names.backup, &job.names.new_backup}) {
    const std::optional<SwapRecord> swap = RecordedSwap(job.calls, *name);
    if (!swap) continue;
    const std::optional<FileIdentity> listing = job.files.Identify(job.names.listing);
    const std::optional<FileIdentity> backup = job.files.Identify(*name);
    if (!listing || !backup || backup->SameFile(*listing) || !swap->Names(*listing)) continue;
    if (static_cast<std::uint64_t>(backup->size) > swap->size || swap->adding())
      AddBackupTail(job, *name, *swap, static_cast<std::uint64_t>(backup->size));
    return;
  }
}

}  // namespace dabrin
