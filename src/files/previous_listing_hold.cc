#include "files/previous_listing_hold.h"
#include "files/composed_calls.h"

namespace dabrin {

PreviousListingHold::PreviousListingHold(FileCalls& calls, int fd, const FileIdentity& previous,
                                         WorkFileClaim& claim, bool holds_name)
    : calls_(calls), fd_(fd), previous_(previous), claim_(claim), holds_name_(holds_name) {
  if (!holds_name_) claim_.ClaimNameAgain();
}

// The name the previous listing held goes with it.
PreviousListingHold::~PreviousListingHold() {
  if (holds_name_ && claim_.NameLeadsTo(previous_)) calls_.Unlink(claim_.path());
  if (fd_ >= 0) calls_.Close(fd_);
}

int PreviousListingHold::Reopen() {
  int reopened = -1;
  if (fd_ < 0 || ReopenForReading(calls_, fd_, reopened) != 0) return -1;
  return reopened;
}

// The previous listing gives the name up first, so that the name is never
// left unclaimed while this run still needs it.
void PreviousListingHold::LetGo() {
  if (holds_name_) {
    if (claim_.NameLeadsTo(previous_)) calls_.Unlink(claim_.path());
    holds_name_ = false;
    claim_.ClaimNameAgain();
  }
  if (fd_ >= 0) calls_.Close(fd_);
  fd_ = -1;
}

}  // namespace dabrin
