#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/file_calls.h"
#include "listing/byte_stream.h"

namespace dabrin {

// Stands between the pass and the work file and compares what the pass
// writes with the listing it reads: as long as the two agree nothing is
// written, so that a listing that comes out as it was costs its reading and
// one comparison, and no copy. At the first difference the part that agreed
// is copied from the listing into the work file, and everything after goes
// through.
class UnchangedCheck : public ByteSink {
 public:
  // `listing` is the descriptor the pass reads the listing `name` from; it is
  // read here at offsets of its own.
  UnchangedCheck(FileCalls& calls, int listing, std::string name, ByteSink& work_file)
      : calls_(calls), listing_(listing), name_(std::move(name)), work_file_(work_file) {}

  void Write(const char* data, std::size_t size) override;
  // Once the pass has written everything: true when the new listing is the
  // listing of `listing_size` bytes as it was read, and nothing was written;
  // else the work file holds the whole new listing.
  bool Finish(std::uint64_t listing_size);

 private:
  bool SameAsListing(const char* data, std::size_t size);
  void CopyAgreedPart();

  FileCalls& calls_;
  int listing_;
  std::string name_;
  ByteSink& work_file_;
  bool same_ = true;
  std::uint64_t agreed_ = 0;
  std::vector<char> piece_;
};

}  // namespace dabrin
