#include "files/listing_lease.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "files/composed_calls.h"

namespace dabrin {

// The break is told by SIGURG, which is ignored, instead of SIGIO, which
// would end the run: the run asks for the lease's state where it matters.
ListingLease::Taken ListingLease::Take(FileCalls& calls, int fd, int& error) {
  error = calls.SetLeaseSignal(fd, SIGURG);
  if (error == 0) error = calls.SetLease(fd, F_RDLCK);
  if (error == 0) return Taken::Held;
  if (error == EAGAIN) return Taken::OpenForWriting;
  return Taken::Unavailable;
}

int ListingLease::TakeForWriting(FileCalls& calls, int fd) {
  if (const int error = calls.SetLeaseSignal(fd, SIGURG)) return error;
  return calls.SetLease(fd, F_WRLCK);
}

ListingLease::~ListingLease() {
  Release();
}

// A lease broken stays broken, whatever the system says of it later.
bool ListingLease::Broken() const {
  if (fd_ < 0 || broken_) return broken_;
  int type = F_UNLCK;
  broken_ = calls_.LeaseType(fd_, type) != 0 || type != F_RDLCK;
  return broken_;
}

int ListingLease::Reopen() {
  int reopened = -1;
  if (fd_ < 0 || ReopenForReading(calls_, fd_, reopened) != 0) return -1;
  return reopened;
}

// The lease belongs to the open file, which no other descriptor shares:
// closing it gives the lease up.
void ListingLease::Release() {
  if (fd_ < 0) return;
  calls_.Close(fd_);
  fd_ = -1;
}

}  // namespace dabrin
