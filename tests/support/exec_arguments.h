#pragma once

#include <string>
#include <vector>

namespace dabrin {

// The texts as the null-ended array of pointers that exec and posix_spawn
// take; valid while the texts are.
inline std::vector<char*> ExecArguments(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace dabrin
