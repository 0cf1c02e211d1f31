#include "listing/pass_buffer.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace dabrin {
namespace {

// A buffer begins on a cache line, and on a page only by chance: the pass
// over a listing read into buffers that begin on a page measured slower.
constexpr std::size_t kCacheLine = 64;
// The memory kept for later buffers: a listing's reads, its work file's
// buffers and a dry run's come to less.
constexpr std::size_t kKeptBytes = 8 * 1024 * 1024;
constexpr std::size_t kMostKept = 32;

struct KeptBuffer {
  char* data;
  std::size_t size;
};

// The writer thread lets go of buffers too.
class KeptBuffers {
 public:
  KeptBuffers() { kept_.reserve(kMostKept); }

  char* Take(std::size_t size) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].size != size) continue;
      char* data = kept_[i].data;
      kept_bytes_ -= size;
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
      return data;
    }
    return nullptr;
  }

  // False when the buffer is not kept and is to be freed.
  bool Keep(char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (kept_bytes_ + size > kKeptBytes || kept_.size() == kMostKept) return false;
    kept_.push_back({data, size});
    kept_bytes_ += size;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<KeptBuffer> kept_;
  std::size_t kept_bytes_ = 0;
};

// Never destroyed: a buffer may be let go of while the program ends.
KeptBuffers& Kept() {
  static KeptBuffers* kept = new KeptBuffers;
  return *kept;
}

}  // namespace

PassBuffer::PassBuffer(std::size_t size) : size_(size == 0 ? 1 : size) {
  data_ = Kept().Take(size_);
  if (data_ != nullptr) return;
  const std::size_t whole_lines = (size_ + kCacheLine - 1) / kCacheLine * kCacheLine;
  data_ = static_cast<char*>(std::aligned_alloc(kCacheLine, whole_lines));
  if (data_ == nullptr) throw std::bad_alloc();
}

PassBuffer::~PassBuffer() {
  Release();
}

PassBuffer::PassBuffer(PassBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PassBuffer& PassBuffer::operator=(PassBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

void PassBuffer::Release() {
  if (data_ == nullptr) return;
  if (!Kept().Keep(data_, size_)) std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace dabrin
