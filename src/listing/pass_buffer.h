#pragma once

#include <cstddef>

namespace dabrin {

// A large buffer of the pass's (the listing's reads, the work file's
// writes, a dry run's diff), beginning on a cache line. Its memory is kept
// when it is let go of, up to a few megabytes in all, and given to the next
// buffer of the same size: a board of small listings, and its dry run, then
// map and fault in no buffer anew for each listing.
class PassBuffer {
 public:
  PassBuffer() = default;
  // At least one byte.
  explicit PassBuffer(std::size_t size);
  ~PassBuffer();
  PassBuffer(PassBuffer&& other) noexcept;
  PassBuffer& operator=(PassBuffer&& other) noexcept;
  PassBuffer(const PassBuffer&) = delete;
  PassBuffer& operator=(const PassBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  char& operator[](std::size_t at) { return data_[at]; }
  char operator[](std::size_t at) const { return data_[at]; }

 private:
  void Release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace dabrin
