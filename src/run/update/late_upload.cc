// A writer that waited to lock the previous listing writes into it once the
// run lets it go. It is waited for as long as it holds the previous listing,
// or waits to, up to the run's moments; what it added is then read from the
// previous listing itself (the backup is only a copy of it where the file
// system has no hard links) and added to the listing, under the listing's
// lock and at its end, after whatever the board wrote there since: the
// upload lands in the listing, and no file is replaced again (a new rename
// would give a writer waiting on the listing the same slip). It is re-dated,
// if old enough, by the next run.

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/composed_calls.h"
#include "files/file_error.h"
#include "run/update/listing_job.h"

namespace dabrin {
namespace {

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

// -1 while another program has the listing open, or it cannot be opened.
int LeasedForWriting(ListingJob& job) {
  int fd = -1;
  if (OpenToLock(job.calls, job.names.listing, fd) != 0) return -1;
  if (ListingLease::TakeForWriting(job.calls, fd) == 0) return fd;
  job.calls.Close(fd);
  return -1;
}

// Where the system grants leases, the listing is written only under a write
// lease: a program that has it open may write at an end it took before, and
// one that opens it meanwhile waits, and takes the end after the upload.
// Elsewhere it is written under its locks.
int HoldListingFor(ListingJob& job, const WriterWaits& waits) {
  for (int moment = 0;; ++moment) {
    const int held =
        job.lease_unavailable == 0 ? LeasedForWriting(job) : job.files.HoldFile(job.names.listing);
    if (held >= 0 || moment >= waits.moments) return held;
    waits.pause();
  }
}

// Bytes [from, to) of the file open as `source`, at the end of the file open
// as `target`.
void CopyRange(ListingJob& job, int source, std::uint64_t from, std::uint64_t to, int target) {
  FileStatus status;
  if (const int error = job.calls.StatusOf(target, status))
    ThrowFileError(job.calls, error, "writing", job.names.listing);
  std::uint64_t end = static_cast<std::uint64_t>(status.identity.size);
  std::vector<char> piece(std::min<std::uint64_t>(to - from, 1 << 20));
  for (std::uint64_t at = from; at < to;) {
    std::size_t count = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - at, piece.size()));
    if (const int error = job.calls.ReadAt(source, at, piece.data(), wanted, count))
      ThrowFileError(job.calls, error, "reading", job.names.backup);
    if (count == 0) return;
    for (std::size_t done = 0; done < count;) {
      std::size_t written = 0;
      const int error = job.calls.WriteAt(target, end, piece.data() + done, count - done, written);
      if (error != 0 || written == 0)
        ThrowFileError(job.calls, error != 0 ? error : ENOSPC, "writing", job.names.listing);
      done += written;
      end += written;
    }
    at += count;
  }
}

// The work file, now the listing, lets go of its own lock first.
void AppendLateUpload(ListingJob& job, int previous, std::uint64_t from, std::uint64_t to,
                      const WriterWaits& waits) {
  job.work_file->CloseRenamedFile();
  const int listing = HoldListingFor(job, waits);
  if (listing < 0) return;
  try {
    CopyRange(job, previous, from, to, listing);
    if (const int error = job.calls.Sync(listing))
      ThrowFileError(job.calls, error, "syncing", job.names.listing);
    job.late_upload_added = true;
  } catch (...) {
    job.files.Close(listing);
    throw;
  }
  job.files.Close(listing);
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

}  // namespace

void AddLateUpload(ListingJob& job, int previous, bool waited, const WriterWaits& waits) {
  try {
    AddUploadOf(job, previous, waited, waits);
  } catch (...) {
    job.files.Close(previous);
    throw;
  }
  job.files.Close(previous);
}

}  // namespace dabrin
