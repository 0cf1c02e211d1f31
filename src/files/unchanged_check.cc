/*
 * Filters the pass's output against its input, with same_ as a switch that only goes from true to
 * false. While it is true, agreed_ is the length of the matching prefix and nothing reaches the
 * work file. Write or Finish turns it off through CopyAgreedPart, which replays that prefix.
 * Finish must follow the last Write, since only it notices a new listing that stops short.
 */
#include "files/unchanged_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dabrin {
namespace {

constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

std::size_t UnchangedCheck::Read(char* buffer, std::size_t size) {
  const std::size_t count = source_.Read(buffer, size);
  if (!first_read_done_) first_read_.assign(buffer, buffer + count);
  first_read_done_ = true;
  read_ += count;
  ended_ = count == 0;
  return count;
}

void UnchangedCheck::Write(const char* data, std::size_t size) {
  if (same_ && SameAsListing(data, size)) {
    agreed_ += size;
    return;
  }
  // agreed_ leaves out a block that differs partway, so the whole block follows the copy: with
  // 4096 bytes agreed and a difference at byte 40 of 100, 4096 are copied, then all 100 written.
  if (same_) CopyAgreedPart();
  work_file_.Write(data, size);
}

std::size_t UnchangedCheck::ListingAt(std::uint64_t offset, std::size_t wanted, const char*& bytes,
                                      int& error) {
  error = 0;
  if (ended_ && offset >= read_) return 0;
  if (offset < first_read_.size()) {
    bytes = first_read_.data() + offset;
    // Stops where the first read ends: with 100 bytes kept, offset 90 and 30 wanted give 10, and
    // the caller's loop asks again at 100.
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, first_read_.size() - offset));
  }
  piece_.resize(kPiece);
  std::size_t count = 0;
  error = calls_.ReadAt(listing_, offset, piece_.data(), std::min(wanted, piece_.size()), count);
  bytes = piece_.data();
  return error == 0 ? count : 0;
}

// A listing that cannot be read here any more counts as changed: the work
// file then holds the whole new listing, as without the check.
bool UnchangedCheck::SameAsListing(const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const char* bytes = nullptr;
    int error = 0;
    const std::size_t count = ListingAt(agreed_ + done, size - done, bytes, error);
    if (count == 0 || std::memcmp(bytes, data + done, count) != 0) return false;
    done += count;
  }
  return true;
}

// The new listing so far is the listing's first bytes: copied from there.
void UnchangedCheck::CopyAgreedPart() {
  same_ = false;
  for (std::uint64_t offset = 0; offset < agreed_;) {
    const char* bytes = nullptr;
    int error = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(agreed_ - offset, kPiece));
    const std::size_t count = ListingAt(offset, wanted, bytes, error);
    if (count == 0) ThrowFileError(calls_, error != 0 ? error : EIO, "reading", name_);
    work_file_.Write(bytes, count);
    offset += count;
  }
  piece_.clear();
  piece_.shrink_to_fit();
  first_read_.clear();
  first_read_.shrink_to_fit();
}

bool UnchangedCheck::Finish(std::uint64_t listing_size) {
  if (same_ && agreed_ == listing_size) return true;
  if (same_) CopyAgreedPart();
  return false;
}

}  // namespace dabrin
