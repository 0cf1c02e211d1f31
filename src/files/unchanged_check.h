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
// through. The pass reads the listing through the check too, which keeps
// the bytes of its first read: a listing read in one read (most of a board's)
// is compared with those, and never read a second time.
class UnchangedCheck : public ByteSink, public ByteSource {
 public:
  // `source` is where the pass reads the listing `name` from, and `listing`
  // its descriptor; past the first read it is read here at offsets of its
  // own.
  UnchangedCheck(FileCalls& calls, ByteSource& source, int listing, std::string name,
                 ByteSink& work_file)
      : calls_(calls),
        source_(source),
        listing_(listing),
        name_(std::move(name)),
        work_file_(work_file) {}

  std::size_t Read(char* buffer, std::size_t size) override;
  void Write(const char* data, std::size_t size) override;
  // Once the pass has written everything: true when the new listing is the
  // listing of `listing_size` bytes as it was read, and nothing was written;
  // else the work file holds the whole new listing.
  bool Finish(std::uint64_t listing_size);

 private:
  bool SameAsListing(const char* data, std::size_t size);
  void CopyAgreedPart();
  // The listing's bytes from `offset` on, at most `wanted`: those of the
  // first read, or else read into the piece; none where it cannot be read.
  std::size_t ListingAt(std::uint64_t offset, std::size_t wanted, const char*& bytes, int& error);

  FileCalls& calls_;
  ByteSource& source_;
  int listing_;
  std::string name_;
  ByteSink& work_file_;
  bool same_ = true;
  std::uint64_t agreed_ = 0;
  std::vector<char> piece_;
  bool first_read_done_ = false;
  std::vector<char> first_read_;
  // What the pass has read, and whether it has read to the end.
  std::uint64_t read_ = 0;
  bool ended_ = false;
};

}  // namespace dabrin
