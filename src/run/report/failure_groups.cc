#include "run/report/failure_groups.h"

#include <algorithm>
#include <cstdint>

#include "files/file_error.h"
#include "files/path_parts.h"
#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

// A group of at most this many more listings names them; a larger one counts
// them, and names the directories they share when there are at most
// kMostDirectoriesNamed.
constexpr std::size_t kMostListingsNamed = 4;
constexpr std::size_t kMostDirectoriesNamed = 3;
// The system's error codes run below this.
constexpr int kCodeLimit = 256;

// "A", "A and B", "A, B and C".
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  return text;
}

// The directories of `listings`, each once, in the order first met.
std::vector<std::string> DirectoriesOf(const std::vector<std::string>& listings) {
  std::vector<std::string> directories;
  for (const std::string& listing : listings) {
    const std::string directory = DirectoryOf(listing);
    const std::string shown = directory == "." ? "the current directory" : ShellQuoted(directory);
    if (std::find(directories.begin(), directories.end(), shown) == directories.end())
      directories.push_back(shown);
  }
  return directories;
}

// The system's message texts, "Permission denied" and the like, each
// followed by " while ", as a failed step's message has them.
const std::vector<std::string>& SystemErrorStarts() {
  static const std::vector<std::string> starts = [] {
    std::vector<std::string> texts = {"Unprintable error while "};
    for (int code = 1; code < kCodeLimit; ++code) {
      const std::string message = ErrorMessageText(code);
      if (!message.empty()) texts.push_back(message + " while ");
    }
    return texts;
  }();
  return starts;
}

bool StartsWithSystemError(std::string_view text) {
  const std::vector<std::string>& starts = SystemErrorStarts();
  return std::any_of(starts.begin(), starts.end(),
                     [&](const std::string& start) { return text.starts_with(start); });
}

// A system error at a step ("Permission denied while creating" the work
// file), alone or after what the step was for ("Failed Attempt At Renaming
// it: ...").
bool IsSystemErrorCause(const std::string& cause) {
  if (StartsWithSystemError(cause)) return true;
  for (std::size_t colon = cause.find(": "); colon != std::string::npos;
       colon = cause.find(": ", colon + 1)) {
    if (StartsWithSystemError(std::string_view(cause).substr(colon + 2))) return true;
  }
  return false;
}

}  // namespace

void FailureGroups::Put(TextOutput& out, const std::string& line) {
  if (holding()) {
    held_.push_back({&out, line});
    return;
  }
  send_(out, line);
}

void FailureGroups::Failed(TextOutput& out, const std::string& line, const std::string& shown,
                           const std::string& cause) {
  if (!IsSystemErrorCause(cause)) {
    Put(out, line);
    return;
  }
  const std::size_t group = GroupOf(cause);
  groups_[group].listings.push_back(shown);
  held_.push_back({&out, line, group, groups_[group].listings.size() == 1});
}

void FailureGroups::Release() {
  std::vector<HeldLine> held = std::move(held_);
  held_.clear();
  for (const HeldLine& line : held) {
    if (line.group == kNoGroup || groups_[line.group].listings.size() < kAlikeFailures) {
      send_(*line.out, line.line);
    } else if (line.first) {
      send_(*line.out, line.line + "; the same for " + OthersText(groups_[line.group]));
    }
  }
  groups_.clear();
}

std::size_t FailureGroups::GroupOf(const std::string& cause) {
  const auto known = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const Group& group) { return group.cause == cause; });
  if (known != groups_.end()) return static_cast<std::size_t>(known - groups_.begin());
  groups_.push_back({cause, {}});
  return groups_.size() - 1;
}

// The listings after the first: named, or counted with their directories.
std::string FailureGroups::OthersText(const Group& group) const {
  const std::vector<std::string> others(group.listings.begin() + 1, group.listings.end());
  if (others.size() <= kMostListingsNamed) {
    std::vector<std::string> names;
    for (const std::string& listing : others)
      names.push_back(ShellQuoted(listing));
    return Joined(names);
  }
  std::string text =
      Counted(static_cast<std::int64_t>(others.size()), "more listing", "more listings");
  const std::vector<std::string> directories = DirectoriesOf(group.listings);
  if (directories.size() <= kMostDirectoriesNamed) text += " in " + Joined(directories);
  return text + " (" + each_named_ + ")";
}

}  // namespace dabrin
