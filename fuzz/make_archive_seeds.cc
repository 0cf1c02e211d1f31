// Writes the seed corpus of archive_date_fuzzer into the folder named on the
// command line: archives libzip writes, with members of known dates, and
// archives put together record by record that libzip would never write
// (ZIP64 records, a directory cut short or pointing elsewhere, names with
// control bytes). Run at build time, so that no binary seed is kept in the
// repository.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "check/zip_bytes.h"

namespace dabrin {
namespace {

std::vector<std::pair<std::string, std::string>> Seeds() {
  const RawMember member{"ARJ.EXE", DosDate(1993, 6, 30)};
  const std::string local = LocalHeader(member);
  const std::string record = CentralRecord(member, 0);
  const std::string body = local + record;
  const std::string zip64_sizes =
      RawArchive({{"HUGE.DAT", DosDate(1995, 8, 24), 0, Zip64SizesExtra(1ULL << 62, 1ULL << 62),
                   0xFFFFFFFF, 0xFFFFFFFF}});
  const std::string good = LibzipArchive(
      {{"ARJ.EXE", 1993, 6, 30}, {"ARJ.DOC", 1993, 6, 1}, {"FILE_ID.DIZ", 1996, 1, 1}});
  return {
      {"one_member", LibzipArchive({{"README.TXT", 1993, 5, 2}})},
      {"file_id_diz_newest", good},
      {"folders_and_ignored",
       LibzipArchive(
           {{"DOCS/", 1998, 1, 1}, {"DOCS/DESC.SDI", 1998, 1, 2}, {"A.TXT", 1990, 1, 2}})},
      {"empty_archive", RawArchive({})},
      {"zero_date", RawArchive({{"ZERO.TXT", 0, 0}, member})},
      {"past_the_last_date_column", RawArchive({{"LATE.TXT", DosDate(2065, 12, 7), 0}, member})},
      {"zip64_sizes", zip64_sizes},
      {"zip64_end_record", body + Zip64End(1, record.size(), local.size()) +
                               Zip64Locator(body.size()) +
                               EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
      {"directory_outside", body + EndRecord(1, record.size(), 1'000'000)},
      {"directory_cut_short",
       good.substr(0, good.size() - 22 - 10) + good.substr(good.size() - 22)},
      {"end_record_cut", good.substr(0, good.size() - 5)},
      {"control_byte_name", RawArchive({{"A\x1B[2J.TXT"}})},
      {"second_disk", body + EndRecord(1, record.size(), local.size(), 1)},
  };
}

}  // namespace
}  // namespace dabrin

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : dabrin::Seeds()) {
    std::ofstream seed(folder / name, std::ios::binary | std::ios::trunc);
    seed.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!seed) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      return 1;
    }
  }
  return 0;
}
