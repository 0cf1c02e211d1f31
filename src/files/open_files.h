#pragma once

#include <cstdint>

namespace dabrin {

// The process's table of open files, as a run that opens a few files per
// listing of a group needs to know it.

// Raises the soft limit of open files to the hard one: the descriptors a run
// needs grow with its groups and with what it was started with, and a soft
// limit below the hard one would fail listings for nothing.
void RaiseOpenFilesLimit();

// The descriptors the soft limit leaves this process, those it has open
// (inherited ones too) taken off; UINT64_MAX without a limit.
std::uint64_t DescriptorsFree();

// A descriptor kept free for the steps after the renames, each of which
// opens one file at a time (the look for waiting writers, a directory's
// sync), so that a listing renamed into place is never given up for want of
// a descriptor when the table of open files is full: held (an eventfd, no
// file) from its making, and closed by Free.
class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor() { Free(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  void Free();

 private:
  int fd_;
};

}  // namespace dabrin
