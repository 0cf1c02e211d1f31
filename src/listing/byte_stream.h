#pragma once

#include <cstddef>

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
};

}  // namespace dabrin
