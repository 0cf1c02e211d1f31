#include "files/unchanged_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dabrin {
namespace {

constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

void UnchangedCheck::Write(const char* data, std::size_t size) {
  if (same_ && SameAsListing(data, size)) {
    agreed_ += size;
    return;
  }
  if (same_) CopyAgreedPart();
  work_file_.Write(data, size);
}

// A listing that cannot be read here any more counts as changed: the work
// file then holds the whole new listing, as without the check.
bool UnchangedCheck::SameAsListing(const char* data, std::size_t size) {
  piece_.resize(kPiece);
  for (std::size_t done = 0; done < size;) {
    std::size_t count = 0;
    const std::size_t wanted = std::min(size - done, piece_.size());
    if (calls_.ReadAt(listing_, agreed_ + done, piece_.data(), wanted, count) != 0 || count == 0)
      return false;
    if (std::memcmp(piece_.data(), data + done, count) != 0) return false;
    done += count;
  }
  return true;
}

// The new listing so far is the listing's first bytes: copied from there.
void UnchangedCheck::CopyAgreedPart() {
  same_ = false;
  piece_.resize(kPiece);
  for (std::uint64_t offset = 0; offset < agreed_;) {
    std::size_t count = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(agreed_ - offset, piece_.size()));
    const int error = calls_.ReadAt(listing_, offset, piece_.data(), wanted, count);
    if (error != 0 || count == 0)
      ThrowFileError(calls_, error != 0 ? error : EIO, "reading", name_);
    work_file_.Write(piece_.data(), count);
    offset += count;
  }
  piece_.clear();
  piece_.shrink_to_fit();
}

bool UnchangedCheck::Finish(std::uint64_t listing_size) {
  if (same_ && agreed_ == listing_size) return true;
  if (same_) CopyAgreedPart();
  return false;
}

}  // namespace dabrin
