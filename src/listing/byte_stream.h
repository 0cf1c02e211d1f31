#pragma once

#include <cstddef>

#include "listing/pass_buffer.h"

namespace dabrin {

// Where the listing pass reads the listing from. Read returns 0 only at the
// end of the listing; a failure throws.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Where the listing pass writes the work file to. A failure throws.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // The first `size` bytes of a buffer the caller has filled. A sink that
  // writes on a thread of its own takes the buffer itself and puts another
  // of the same size in its place, instead of copying the bytes.
  virtual void WriteBuffer(PassBuffer& buffer, std::size_t size) { Write(buffer.data(), size); }
  // True while WriteBuffer takes the buffer: bytes that lie elsewhere are
  // then better gathered into a buffer than given to Write, which copies.
  virtual bool TakesBuffers() const { return false; }
};

}  // namespace dabrin
