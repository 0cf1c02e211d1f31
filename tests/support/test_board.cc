/*
 * Sets up a board directory for a test and supplies the listings to put in it. Each sample is read
 * from disk on first use and then shared by reference for the rest of the process. GiveToNobody
 * changes only what exists when called, so it comes after the files a test adds.
 */
#include "test_board.h"

#include <unistd.h>

#include <stdexcept>

namespace dabrin {

namespace fs = std::filesystem;

const std::string& SampleListing() {
  static const std::string bytes = ReadFileBytes(fs::path(DABRIN_SAMPLE_DIR) / "DIR1");
  return bytes;
}

const std::string& RewrittenSample() {
  static const std::string bytes = ReadFileBytes(DABRIN_REWRITTEN_SAMPLE);
  return bytes;
}

const std::string& DatedSample() {
  static const std::string bytes = ReadFileBytes(DABRIN_DATED_SAMPLE);
  return bytes;
}

std::string Repeated(const std::string& text, std::size_t times) {
  std::string repeated;
  repeated.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    repeated += text;
  return repeated;
}

std::string RepeatedSample(std::size_t times) {
  return Repeated(SampleListing(), times);
}

TestBoard::TestBoard(const std::string& listing_bytes, const std::string& listing_path)
    : listing_path_(listing_path) {
  WriteFileBytes(dir_ / "dabrin.cfg", listing_path + "\r\n");
  // A listing path such as SUB/DIR1 needs SUB to exist before the file is written.
  fs::create_directories(listing().parent_path());
  WriteFileBytes(listing(), listing_bytes);
}

// Not recursive: a listing at SUB/DIR1 shows up as SUB alone.
std::set<std::string> TestBoard::Names() const {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.insert(entry.path().filename().string());
  return names;
}

void TestBoard::GiveToNobody() const {
  for (const auto& entry : fs::recursive_directory_iterator(path())) {
    // lchown changes a symbolic link itself, not its target.
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("cannot give " + entry.path().string() + " to nobody");
  }
  // The iteration above leaves out the board directory itself.
  if (chown(path().c_str(), kNobody, kNobody) != 0)
    throw std::runtime_error("cannot give " + path().string() + " to nobody");
}

}  // namespace dabrin
