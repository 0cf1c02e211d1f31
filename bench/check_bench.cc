// The check of a board's listings against its files, in process: 10,000
// ZIP entries in 10 listings, their archives in 4 download directories.
// Each iteration does what a check of the board does: every listing read
// through the listing pass, every download directory scanned once, and the
// central directory of every archive found read. In memory, the archives
// are images that hand out zeros for the members' data; on disk, they are
// sparse files of the same sizes, read with pread once the page cache holds
// them. The program's own run on disk adds what `dabrin --check --cnames`
// does around that: the conference's CNAMES.@@@, DIR.LST and DLPATH.LST
// read and their DOS paths resolved, and every file call through FileCalls.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "check/check_findings.h"
#include "check/check_run.h"
#include "check/zip_bytes.h"
#include "listing/byte_stream.h"
#include "memory_source.h"
#include "support/string_output.h"

namespace dabrin {
namespace {

// These three constants set the size of the work: 10 listings of 1'000 entries make the 10,000
// that the "entries" counter reports. CheckBoard and WriteBoardFiles loop over the same constants,
// so the listings and directories built, checked and written to disk stay in step.
constexpr int kListings = 10;
constexpr int kEntriesPerListing = 1'000;
constexpr int kDirectories = 4;
// The dates put on the board run from 1980 to 2001, so the cutoff lies after all of them.
const DayNumber kCutoffDay = DateToDay("01-01-2030");

// An archive as the reader sees it: its size, and its bytes from the start
// of the central directory to the end. Every byte before them is 0.
struct ArchiveImage {
  // The size counts the zeros too, so the tail begins at size - tail.size(). Both ImageArchive and
  // BoardOnDisk rely on the tail being no longer than the size.
  std::uint64_t size = 0;
  std::string tail;
};

struct Board {
  std::vector<std::string> listings;  // the bytes of DIR1 ... DIR10
  std::vector<std::map<std::string, ArchiveImage>> directories;
  std::size_t archives = 0;
};

std::string DateText(std::mt19937_64& random, int first_year, int years) {
  char text[16];
  // Days stop at 28 so that any month drawn makes a real date. The year is reduced to two digits:
  // first_year 90 with years 10 gives 90 to 99.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", static_cast<int>(1 + random() % 12),
                static_cast<int>(1 + random() % 28),
                static_cast<int>((first_year + random() % years) % 100));
  return text;
}

// Reads the MM-DD-YY column by fixed positions, so the text must have the shape DateText gives it.
// Two-digit years turn at 66: 65 becomes 2065 and 66 becomes 1966, and "03-15-94" becomes 15 March
// 1994.
std::uint16_t DosDateOf(const std::string& date_column) {
  const int month = std::stoi(date_column.substr(0, 2));
  const int day = std::stoi(date_column.substr(3, 2));
  const int year = std::stoi(date_column.substr(6, 2));
  return DosDate(year < 66 ? 2000 + year : 1900 + year, month, day);
}

// The index equal to `members` is FILE_ID.DIZ, which is why MakeArchive loops from 0 to `members`
// inclusive and writes members + 1 records.
std::string MemberName(int member, int members) {
  return member == members ? "FILE_ID.DIZ" : "MEMBER" + std::to_string(member) + ".TXT";
}

// A BBS archive of `size` bytes: `members` members and FILE_ID.DIZ, the
// newest, added after them; the first member dated `newest_date`.
ArchiveImage MakeArchive(int members, std::uint64_t size, const std::string& newest_date) {
  // A first pass adds up the fixed parts of a ZIP file: 30 bytes and the name for a local header,
  // 46 and the name for a central record, 22 for the end record. What is left of `size` becomes
  // member data. The subtraction is unsigned, so `size` must exceed that overhead; MakeBoard's
  // smallest archive, 20,000 bytes, leaves ample room for 19 members.
  std::uint64_t headers = 0;
  std::uint64_t directory_size = 0;
  for (int i = 0; i <= members; ++i) {
    headers += 30 + MemberName(i, members).size();
    directory_size += 46 + MemberName(i, members).size();
  }
  const std::uint64_t data = size - headers - directory_size - 22;
  std::string directory;
  std::uint64_t offset = 0;
  for (int i = 0; i <= members; ++i) {
    RawMember member;
    member.name = MemberName(i, members);
    // A reading that counted FILE_ID.DIZ would give 2001 and agree with no listed date, as those
    // are all from the 1990s. When newest_date is before 1985 the plain members are the later
    // ones, which still differs from any listed date.
    member.dos_date = i == members ? DosDate(2001, 1, 1)
                      : i == 0     ? DosDateOf(newest_date)
                                   : DosDate(1985, 1, 1);
    // The last member takes what the division leaves over, so the shares add up to `data` exactly:
    // 100 bytes over 3 members are split 33, 33 and 34.
    const std::uint64_t share =
        i == members ? data - members * (data / (members + 1)) : data / (members + 1);
    member.size = member.compressed_size = static_cast<std::uint32_t>(share);
    // The record needs the offset of the member's own local header, so it is made before the
    // offset moves past that member. After the loop the offset is where the central directory
    // starts, as EndRecord needs it.
    directory += CentralRecord(member, static_cast<std::uint32_t>(offset));
    offset += 30 + member.name.size() + share;
  }
  ArchiveImage image;
  image.tail = directory + EndRecord(members + 1, directory.size(), offset);
  image.size = offset + image.tail.size();
  return image;
}

std::string EntryLines(const std::string& name, std::uint64_t size, const std::string& date,
                       const std::string& note) {
  // snprintf cuts a line that does not fit, and the line end would be lost first. The board's
  // names and its one kind of note stay under 100 characters, but a longer note would need a
  // larger buffer.
  char line[200];
  std::snprintf(line, sizeof line, "%-12s %9llu %s An archive of the board%s\r\n", name.c_str(),
                static_cast<unsigned long long>(size), date.c_str(), note.c_str());
  return line +
         std::string("                               | with a second line of description\r\n");
}

// Of 100 entries: 2 missing, 1 of another size, 5 of another date, 1 also
// in the next listing; a third carry a revision note the pass applies. An
// archive has 2-19 members and 20-400 KB; one in 500 has 3,000 members, its
// central directory beyond the last 64 KB.
Board MakeBoard() {
  // All draws come from this one generator with a fixed seed, so adding, dropping or moving a draw
  // changes the entries after it and with them the findings count.
  std::mt19937_64 random(1);
  Board board;
  board.directories.resize(kDirectories);
  for (int listing = 0; listing < kListings; ++listing) {
    std::string bytes = "Filename          Size Date     Description of File Contents\r\n";
    for (int i = 0; i < kEntriesPerListing; ++i) {
      // Kinds 0 and 1 get no archive, 2 is listed one byte too large, 3 to 7 get an archive of
      // another date, and 8 lists a file of the next listing. The other 91 agree with their
      // archive.
      const int kind = static_cast<int>(random() % 100);
      const bool many = random() % 500 == 0;
      // With 3,000 members the central directory takes 178,947 bytes: 3,001 records of 46 bytes
      // and 40,901 bytes of names.
      const int members = many ? 3'000 : 2 + static_cast<int>(random() % 18);
      const std::uint64_t size = (many ? 1'000'000 : 20'000) + random() % 380'000;
      const std::string stored_date = DateText(random, 90, 10);
      const bool noted = random() % 3 == 0;
      const std::string revised = DateText(random, 90, 10);
      // The date column keeps stored_date even when there is a note, while the archive is dated by
      // the note. Such an entry therefore agrees with its archive only if the listing pass has
      // applied the revision.
      const std::string date = noted ? revised : stored_date;
      const std::string name = "L" + std::to_string(listing) + "F" + std::to_string(i) + ".ZIP";
      // Entry 17 of listing 3 then names L4F17.ZIP, and listing 9 wraps round to listing 0. The
      // line keeps its own size and date, and no archive is made under its own name.
      const std::string listed_name = kind == 8 ? "L" + std::to_string((listing + 1) % kListings) +
                                                      "F" + std::to_string(i) + ".ZIP"
                                                : name;
      bytes += EntryLines(listed_name, kind == 2 ? size + 1 : size, stored_date,
                          noted ? " (last revised: " + revised + ")" : "");
      if (kind < 2 || kind == 8) continue;
      const std::string newest = kind < 8 ? DateText(random, 80, 9) : date;
      // Names are unique by listing and entry number, so no assignment replaces an earlier archive
      // and the count equals the number of files in the directories.
      board.directories[random() % kDirectories][name] = MakeArchive(members, size, newest);
      ++board.archives;
    }
    board.listings.push_back(std::move(bytes));
  }
  return board;
}

// Built on the first call and kept until the program ends, so the benchmarks can hold references
// and pointers into it. Each one calls this before its timed loop, which keeps the building out of
// the measurement.
const Board& TheBoard() {
  static const Board board = MakeBoard();
  return board;
}

// Serves an archive from its image and counts the reads. It holds references only, so the image
// and the counter must outlive it.
class ImageArchive : public ArchiveSource {
 public:
  ImageArchive(const ArchiveImage& image, std::int64_t& reads) : image_(image), reads_(reads) {}
  std::uint64_t Size() override { return image_.size; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    ++reads_;
    // The read is clipped at the archive's end, then split where the tail begins; the offset must
    // not be past the end. With size 1000 and a tail of 300, 200 bytes at 600 are 100 zeros and
    // the tail's first 100 bytes; 200 bytes at 900 return 100, from position 200 of the tail.
    const std::uint64_t tail_offset = image_.size - image_.tail.size();
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, image_.size - offset));
    const auto zeros = static_cast<std::size_t>(
        offset < tail_offset ? std::min<std::uint64_t>(count, tail_offset - offset) : 0);
    std::memset(buffer, 0, zeros);
    if (count > zeros) {
      std::memcpy(buffer + zeros, image_.tail.data() + (offset + zeros - tail_offset),
                  count - zeros);
    }
    return count;
  }

 private:
  const ArchiveImage& image_;
  std::int64_t& reads_;
};

// Serves an archive from an open descriptor, which it borrows: the caller opens and closes it.
// Size is not counted as a read, as in ImageArchive, so the two "reads/archive" figures can be
// compared.
class PreadArchive : public ArchiveSource {
 public:
  PreadArchive(int fd, std::int64_t& reads) : fd_(fd), reads_(reads) {}
  std::uint64_t Size() override {
    struct stat status;
    if (fstat(fd_, &status) != 0) throw std::runtime_error(std::strerror(errno));
    return static_cast<std::uint64_t>(status.st_size);
  }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    ++reads_;
    const ssize_t count = pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (count < 0) throw std::runtime_error(std::strerror(errno));
    return static_cast<std::size_t>(count);
  }

 private:
  int fd_;
  std::int64_t& reads_;
};

// The counts of one iteration. The archive sources add to archive_reads through a reference, Dates
// adds to archives_read, and CheckBoard adds the findings.
struct Totals {
  std::int64_t findings = 0;
  std::int64_t archive_reads = 0;
  std::int64_t archives_read = 0;
};

// The check of every listing, given the board's download directories and a
// way to read each archive found.
template <typename ReadArchive>
void CheckBoard(const Board& board, std::vector<DownloadDirectory> directories,
                ReadArchive read_archive, Totals& totals) {
  class Dates : public ArchiveDates {
   public:
    Dates(ReadArchive& read, Totals& totals) : read_(read), totals_(totals) {}
    ArchiveDateReading NewestMemberDate(const FoundFile& file) override {
      ++totals_.archives_read;
      return read_(file);
    }

   private:
    ReadArchive& read_;
    Totals& totals_;
  } dates(read_archive, totals);
  const DownloadIndex downloads(std::move(directories));
  std::vector<std::vector<ListedZip>> entries;
  ListedNames names;
  for (int listing = 0; listing < kListings; ++listing) {
    MemorySource bytes(board.listings[listing]);
    entries.push_back(ReadListedZips(bytes, kCutoffDay));
    names.Add("DIR" + std::to_string(listing + 1), entries.back());
  }
  for (int listing = 0; listing < kListings; ++listing) {
    const ListingFindings findings = CheckListing("DIR" + std::to_string(listing + 1),
                                                  entries[listing], downloads, names, dates);
    totals.findings += static_cast<std::int64_t>(findings.lines.size());
  }
}

// Shows the counts of the last iteration, not a sum over all; the iterations check the same board,
// so one stands for the others.
void Report(benchmark::State& state, const Board& board, const Totals& last) {
  state.counters["entries"] = kListings * kEntriesPerListing;
  state.counters["archives"] = static_cast<double>(board.archives);
  state.counters["findings"] = static_cast<double>(last.findings);
  state.counters["reads/archive"] =
      static_cast<double>(last.archive_reads) / static_cast<double>(last.archives_read);
}

void BM_CheckInMemory(benchmark::State& state) {
  const Board& board = TheBoard();
  std::vector<DownloadDirectory> directories;
  // The directories are prepared once, outside the timing. CheckBoard takes them by value, so each
  // iteration still pays for a copy of the names.
  for (int d = 0; d < kDirectories; ++d) {
    DownloadDirectory directory{"/dl" + std::to_string(d), {}};
    for (const auto& [name, image] : board.directories[d])
      directory.files.push_back({name, image.size, true});
    directories.push_back(std::move(directory));
  }
  // The keys must be spelled as the paths in FoundFile, the directory's path, a slash and the
  // name; at() throws on any other spelling.
  std::map<std::string, const ArchiveImage*> by_path;
  for (int d = 0; d < kDirectories; ++d) {
    for (const auto& [name, image] : board.directories[d])
      by_path["/dl" + std::to_string(d) + "/" + name] = &image;
  }
  Totals last;
  for (auto _ : state) {
    Totals totals;
    CheckBoard(
        board, directories,
        [&](const FoundFile& file) {
          ImageArchive archive(*by_path.at(file.path), totals.archive_reads);
          return ReadNewestMemberDate(archive, {});
        },
        totals);
    last = totals;
  }
  Report(state, board, last);
}

std::filesystem::path ScratchFolder() {
  const char* chosen = std::getenv("DABRIN_BENCH_SCRATCH");
  return std::filesystem::path(chosen != nullptr ? chosen : "check-bench-scratch");
}

// Writes the board's archives as sparse files, once.
const std::filesystem::path& BoardOnDisk() {
  // Runs once per process. The folder is removed first, so that archives left by an earlier run
  // are not scanned along with this board's; anything else kept in it is lost.
  static const std::filesystem::path root = [] {
    const std::filesystem::path folder = ScratchFolder() / "check-board";
    std::filesystem::remove_all(folder);
    const Board& board = TheBoard();
    for (int d = 0; d < kDirectories; ++d) {
      const std::filesystem::path directory = folder / ("DL" + std::to_string(d));
      std::filesystem::create_directories(directory);
      for (const auto& [name, image] : board.directories[d]) {
        // ftruncate gives the file its full size without writing data, and only the tail is then
        // written at its end. The bytes before it are a hole that reads as zeros, just as
        // ImageArchive serves them.
        const int fd = open((directory / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const off_t tail_offset = static_cast<off_t>(image.size - image.tail.size());
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(image.size)) != 0 ||
            pwrite(fd, image.tail.data(), image.tail.size(), tail_offset) !=
                static_cast<ssize_t>(image.tail.size()) ||
            close(fd) != 0) {
          throw std::runtime_error("cannot write " + (directory / name).string());
        }
      }
    }
    return folder;
  }();
  return root;
}

// One scan of a download directory: readdir and a stat of each name.
DownloadDirectory Scan(const std::filesystem::path& path) {
  DownloadDirectory directory{path.string(), {}};
  DIR* stream = opendir(path.c_str());
  if (stream == nullptr) throw std::runtime_error("cannot scan " + path.string());
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat status;
    // A name that cannot be examined is left out rather than failing the scan. Flag 0 follows
    // symbolic links, so size and type are those of the target; what is not a regular file is
    // still listed, marked false.
    if (fstatat(dirfd(stream), entry->d_name, &status, 0) != 0) continue;
    directory.files.push_back(
        {entry->d_name, static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode)});
  }
  closedir(stream);
  return directory;
}

void BM_CheckOnDisk(benchmark::State& state) {
  const Board& board = TheBoard();
  const std::filesystem::path& root = BoardOnDisk();
  Totals last;
  for (auto _ : state) {
    Totals totals;
    std::vector<DownloadDirectory> directories;
    // The scan is inside the timed loop because a real check has to do it each time.
    for (int d = 0; d < kDirectories; ++d)
      directories.push_back(Scan(root / ("DL" + std::to_string(d))));
    CheckBoard(
        board, std::move(directories),
        [&](const FoundFile& file) {
          const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
          // A failed open becomes a reading with InvalidDay and the system's message, so the check
          // goes on to the next archive. The type is spelled out because both returns of the
          // lambda must have the same one.
          if (fd < 0) return ArchiveDateReading{InvalidDay, {}, std::strerror(errno)};
          PreadArchive archive(fd, totals.archive_reads);
          ArchiveDateReading reading = ReadNewestMemberDate(archive, {});
          close(fd);
          return reading;
        },
        totals);
    last = totals;
  }
  Report(state, board, last);
}

// Makes a field of exactly `width` bytes: shorter text is filled with NULs and longer text is cut.
std::string Padded(const std::string& text, std::size_t width) {
  std::string field = text;
  field.resize(width, '\0');
  return field;
}

// A board of one conference, Main Board, whose DIR.LST and DLPATH.LST hold
// `dir_list` and `download_paths`, under CNAMES.@@@ in `folder` (drive C:).
void WriteMainBoard(const std::filesystem::path& folder, const std::string& dir_list,
                    const std::string& download_paths) {
  std::string record(548, ' ');
  record.replace(0, 14, Padded("Main Board", 14));
  record.replace(482, 33, Padded("C:\\DIR.LST", 33));
  record.replace(515, 33, Padded("C:\\DLPATH.LST", 33));
  std::ofstream(folder / "DIR.LST", std::ios::binary) << dir_list;
  std::ofstream(folder / "DLPATH.LST", std::ios::binary) << download_paths;
  std::ofstream(folder / "CNAMES.@@@", std::ios::binary)
      << std::string{static_cast<char>(548 & 0xFF), static_cast<char>(548 >> 8)} << record;
}

// Drive C: is the board's folder: one conference, whose DIR.LST names the
// listings DIR1 ... DIR10 and whose DLPATH.LST names DL0 ... DL3.
void WriteBoardFiles(const std::filesystem::path& folder) {
  const Board& board = TheBoard();
  std::string dir_list;
  std::string download_paths;
  for (int listing = 0; listing < kListings; ++listing) {
    const std::string name = "DIR" + std::to_string(listing + 1);
    std::ofstream(folder / name, std::ios::binary) << board.listings[listing];
    dir_list += Padded("C:\\" + name, 30) + Padded("C:\\DL0", 30) + Padded("Area", 35) + "N";
  }
  for (int d = 0; d < kDirectories; ++d)
    download_paths += "C:\\DL" + std::to_string(d) + "\r\n";
  WriteMainBoard(folder, dir_list, download_paths);
}

// No waits, and as today the day after kCutoffDay, so that a run of one day
// has the same cutoff as the other benchmarks.
class BenchHost : public RunHost {
 public:
  void ThrowIfStopped() override {}
  void Sleep(std::chrono::milliseconds) override {}
  std::chrono::steady_clock::time_point Now() override { return {}; }
  std::string TodayDateText() override { return "01-02-2030"; }
  LocalTime LocalNow() override { return {}; }
};

// The whole check's report; a check that said anything on standard error
// ends the benchmark.
std::string CheckReport(const UnattendedRun& run) {
  StringOutput report;
  StringOutput errors;
  StringOutput diff;
  const UnattendedOutput output{report, errors, diff, nullptr};
  BenchHost host;
  RunCheck(run, host, output, PosixFileCalls(), ProcessEnvironment);
  if (!errors.str().empty()) throw std::runtime_error("the check failed: " + errors.str());
  return report.str();
}

void BM_CheckRunOnDisk(benchmark::State& state) {
  const Board& board = TheBoard();
  const std::filesystem::path& root = BoardOnDisk();
  WriteBoardFiles(root);
  UnattendedRun run;
  run.check = true;
  run.days = 1;
  run.cnames = {(root / "CNAMES.@@@").string()};
  run.drives = {{'C', root.string()}};
  std::int64_t findings = 0;
  for (auto _ : state) {
    const std::string lines = CheckReport(run);
    findings = std::count(lines.begin(), lines.end(), '\n') - 1;
  }
  state.counters["entries"] = kListings * kEntriesPerListing;
  state.counters["archives"] = static_cast<double>(board.archives);
  state.counters["findings"] = static_cast<double>(findings);
}

// A board of many DOS paths, written once for each size: a DLPATH.LST of
// `directories` directories C:\FILES\D0 ..., and a DIR.LST of `listings`
// listings C:\LISTS\L0 ... in one folder, each of one entry whose file is
// in one of the directories (no archive: its file is empty, one finding
// each).
std::filesystem::path ManyPathsOnDisk(int directories, int listings) {
  const std::filesystem::path folder =
      ScratchFolder() /
      ("many-paths-" + std::to_string(directories) + "-" + std::to_string(listings));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "LISTS");
  std::string download_paths;
  for (int d = 0; d < directories; ++d) {
    std::filesystem::create_directories(folder / "FILES" / ("D" + std::to_string(d)));
    download_paths += "C:\\FILES\\D" + std::to_string(d) + "\r\n";
  }
  std::string dir_list;
  for (int l = 0; l < listings; ++l) {
    const std::string name = "F" + std::to_string(l) + ".ZIP";
    std::ofstream(folder / "FILES" / ("D" + std::to_string(l % directories)) / name);
    std::ofstream(folder / "LISTS" / ("L" + std::to_string(l)), std::ios::binary)
        << EntryLines(name, 0, "06-30-93", "");
    dir_list += Padded("C:\\LISTS\\L" + std::to_string(l), 30) + Padded("C:\\FILES", 30) +
                Padded("Area", 35) + "N";
  }
  WriteMainBoard(folder, dir_list, download_paths);
  return folder;
}

// The check of a board of many DOS paths, whole: its time grows with the
// number of directories and listings, not with their square.
void BM_CheckRunOfManyPaths(benchmark::State& state) {
  const int directories = static_cast<int>(state.range(0));
  const int listings = static_cast<int>(state.range(1));
  const std::filesystem::path root = ManyPathsOnDisk(directories, listings);
  UnattendedRun run;
  run.check = true;
  run.cnames = {(root / "CNAMES.@@@").string()};
  run.drives = {{'C', root.string()}};
  for (auto _ : state)
    benchmark::DoNotOptimize(CheckReport(run));
  state.counters["directories"] = directories;
  state.counters["listings"] = listings;
}

BENCHMARK(BM_CheckInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckOnDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckRunOnDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckRunOfManyPaths)
    ->Args({2'000, 1'250})
    ->Args({8'000, 5'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dabrin

BENCHMARK_MAIN();
