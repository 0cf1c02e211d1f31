#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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

// libfaketime's clock for the log's local time, standing still; the run's
// waits keep the real monotonic clock. A sanitized build must then not
// insist on coming first in the list of libraries.
inline std::vector<std::string> AtLocalTime(const std::string& time) {
  std::string library;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib")) {
    if (std::filesystem::exists(entry.path() / "faketime/libfaketime.so.1"))
      library = (entry.path() / "faketime/libfaketime.so.1").string();
  }
  EXPECT_FALSE(library.empty()) << "libfaketime is not installed";
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + library, "FAKETIME=" + time, "DONT_FAKE_MONOTONIC=1", "TZ=UTC",
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

}  // namespace dabrin
