#pragma once

#include <cstddef>

namespace dabrin {

// A large buffer of the pass's (the listing's reads, the work file's
// writes), aligned to a page, so that the kernel copies into and out of it
// whole pages. Its memory is kept when it is let go of, up to a few
// megabytes in all, and given to the next buffer of the same size: a board
// of small listings then maps and faults in no buffer anew for each one.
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
