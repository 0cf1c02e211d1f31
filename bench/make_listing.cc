// Writes a large generated PCBoard DIR listing for the benchmarks:
//   make_listing [--kind mix|copy-only|all-examined|tiny-lines] [--seed N] SIZE FILE
// SIZE is a byte count, or a count of megabytes (10^6 bytes) with "M".

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "listing_generator.h"

namespace {

// Reads the options, then writes generated blocks to the file in chunks of about this size, so
// memory use doesn't grow with the listing. The options are checked in full before the file is
// opened, so a usage error leaves an existing file untouched. The exit status is 2 for bad usage
// and 1 when opening or writing fails.
constexpr std::size_t kChunkBytes = 1 << 20;

struct Options {
  dabrin::ListingKind kind = dabrin::ListingKind::Mix;
  std::uint64_t seed = 1;
  std::size_t bytes = 0;
  const char* file = nullptr;
};

// "10M" loses its suffix and gives 10 * 1,000,000, while "M" alone is left empty and refused. The
// digit check comes before stoull, which would accept a sign or leading spaces.
bool ParseCount(std::string_view text, std::size_t& count) {
  std::size_t multiplier = 1;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
    multiplier = 1'000'000;
    text.remove_suffix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  count = std::stoull(std::string(text)) * multiplier;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  int next = 1;
  std::size_t seed = 0;
  // Flags are taken in pairs with their values, up to the first argument that doesn't start with
  // "-".
  for (; next + 1 < argc && argv[next][0] == '-'; next += 2) {
    const std::string_view flag = argv[next];
    if (flag == "--kind" && dabrin::ListingKindFromName(argv[next + 1], options.kind)) continue;
    if (flag == "--seed" && ParseCount(argv[next + 1], seed)) {
      options.seed = seed;
      continue;
    }
    return false;
  }
  if (argc - next != 2 || !ParseCount(argv[next], options.bytes)) return false;
  options.file = argv[next + 1];
  return true;
}

bool WriteListing(const Options& options, std::FILE* out) {
  dabrin::ListingGenerator generator(options.kind, options.seed);
  std::string chunk;
  std::size_t written = 0;
  while (written < options.bytes) {
    chunk.clear();
    // Stops at the first block that reaches the target, so the file ends on a whole block and may
    // run slightly over SIZE.
    while (chunk.size() < kChunkBytes && written + chunk.size() < options.bytes) {
      generator.AppendBlock(chunk);
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return false;
    written += chunk.size();
  }
  // Buffered bytes may fail only now, so the flush is part of the result.
  return std::fflush(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: make_listing [--kind mix|copy-only|all-examined|tiny-lines] [--seed N]"
                 " SIZE FILE\n"
                 "  SIZE in bytes, or in megabytes (10^6 bytes) with M: 10M\n");
    return 2;
  }
  std::FILE* out = std::fopen(options.file, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_listing: %s: %s\n", options.file, std::strerror(errno));
    return 1;
  }
  const bool written = WriteListing(options, out);
  // Saved at once, because fclose may change errno.
  const int error = errno;
  // fclose stands first so that it runs even after a failed write.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_listing: writing %s: %s\n", options.file,
                 std::strerror(written ? errno : error));
    return 1;
  }
  return 0;
}
