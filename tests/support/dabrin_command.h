#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_binary.h"

namespace dabrin {

// dabrin with `arguments` in `directory`, as cron runs it; `environment`
// adds "NAME=value" entries.
inline CommandOptions DabrinCommand(const std::filesystem::path& directory,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment = {}) {
  CommandOptions options;
  options.argv = {kDabrin};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.directory = directory;
  options.environment = environment;
  return options;
}

// The same, run to its end.
inline CommandEnd RunDabrin(const std::filesystem::path& directory,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {}) {
  return RunCommand(DabrinCommand(directory, arguments, environment));
}

}  // namespace dabrin
