#pragma once

#include <string>

#include "files/file_calls.h"

namespace dabrin {

// A read lease on the listing, taken before a pass reads it and held through
// its replacement. Another program's open of the listing for writing (or a
// truncate) breaks it, and that open waits until the lease is given up: a
// writer that comes while the run reads or replaces the listing is always
// seen, and lets the run give way before it writes a byte. This is what tells
// of writers that take no lock at all, as a DOS program under an emulator
// writing through a mounted host directory. The system grants a lease only
// on a file of this user (or with CAP_LEASE) on a local file system.
class ListingLease {
 public:
  enum class Taken {
    Held,
    // Another program has the listing open for writing.
    OpenForWriting,
    // The system grants no lease here; error() says why.
    Unavailable,
  };

  // Asks for the lease through `fd`, a descriptor of the listing open for
  // reading only, while this process has no descriptor of it open for
  // writing (an open of its own for writing would break it). `error` says
  // why it is unavailable.
  static Taken Take(FileCalls& calls, int fd, int& error);

  // Takes over `fd`, with a lease taken through it, and closes it when the
  // lease is given up.
  ListingLease(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~ListingLease();
  ListingLease(const ListingLease&) = delete;
  ListingLease& operator=(const ListingLease&) = delete;

  bool held() const { return fd_ >= 0; }
  // True once a writer's open has begun to break the lease: the listing may
  // change from then on.
  bool Broken() const;
  // Gives the lease up and closes the descriptor: a writer waiting for it
  // opens the listing now.
  void Release();
  // The leased file opened again for reading, with no lease or lock of its
  // own; -1 where the lease is given up or it cannot be opened.
  int Reopen();

  // The listing, open as `fd` for writing, under a write lease: no other
  // program has it open, and one that opens it now waits until the lease is
  // given up (closing `fd` gives it up). EAGAIN while another has it open.
  static int TakeForWriting(FileCalls& calls, int fd);

 private:
  FileCalls& calls_;
  int fd_;
  mutable bool broken_ = false;
};

}  // namespace dabrin
