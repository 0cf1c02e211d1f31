/*
 * Builds one text identity for the process, from its local start time and process id, and checks,
 * shows and orders such texts. The first call of NoteRunStart or ThisRunIdentity fixes the text,
 * and later calls find it set and leave it alone. RunStartShown and StartedLater cut at fixed
 * positions, so they need text in the form that IsRunIdentity accepts.
 */
#include "run/command/run_identity.h"

#include <unistd.h>

#include <ctime>

#include "listing/listing_text.h"

namespace dabrin {
namespace {
// "2027-01-04T04:10:00": the start, of fixed width, so that two starts
// compare as text.
constexpr std::size_t kStartWidth = 19;

std::string& RunIdentity() {
  static std::string identity;
  return identity;
}

bool IsStart(const std::string& text) {
  constexpr char kForm[] = "9999-99-99T99:99:99";
  if (text.size() != kStartWidth) return false;
  for (std::size_t i = 0; i < kStartWidth; ++i) {
    if (kForm[i] == '9' ? !IsDigit(text[i]) : text[i] != kForm[i]) return false;
  }
  return true;
}

long ProcessOf(const std::string& identity) {
  return std::stol(identity.substr(kStartWidth + 1));
}

}  // namespace

void NoteRunStart() {
  if (!RunIdentity().empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char start[32];
  std::strftime(start, sizeof start, "%Y-%m-%dT%H:%M:%S", &local);
  RunIdentity() = std::string(start) + "-" + std::to_string(getpid());
}

std::string ThisRunIdentity() {
  NoteRunStart();
  return RunIdentity();
}

bool IsRunIdentity(const std::string& text) {
  // Nineteen characters, a dash and one to ten digits: 21 to 30 in all.
  if (text.size() < kStartWidth + 2 || text.size() > kStartWidth + 11) return false;
  if (!IsStart(text.substr(0, kStartWidth)) || text[kStartWidth] != '-') return false;
  for (std::size_t i = kStartWidth + 1; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

std::string RunStartShown(const std::string& identity) {
  return identity.substr(0, 10) + " " + identity.substr(11, 5);
}

bool StartedLater(const std::string& a, const std::string& b) {
  const int order = a.compare(0, kStartWidth, b, 0, kStartWidth);
  // Within the same second the process ids decide, as numbers: 999 comes before 12345, which text
  // order would reverse.
  return order != 0 ? order > 0 : ProcessOf(a) > ProcessOf(b);
}

}  // namespace dabrin
