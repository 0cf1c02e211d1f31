#pragma once

#include <string>

#include "files/file_calls.h"
#include "run/board/unattended_run.h"
#include "support/fake_clock.h"
#include "support/string_output.h"

namespace dabrin {

// How an unattended run ended, and what it wrote.
struct UnattendedEnd {
  int status = -1;
  std::string report;
  std::string errors;
  std::string diff;
};

// `run` over the file calls `calls` (the fake, in the tests), on a fixed
// date, sleeping on `waits`' clock; no terminal, no log file.
inline UnattendedEnd RunUnattendedOn(FileCalls& calls, const UnattendedRun& run, FakeHost& waits) {
  StringOutput report, errors, diff;
  UnattendedEnd end;
  end.status = RunUnattended(run, waits, {report, errors, diff, nullptr}, calls);
  end.report = report.str();
  end.errors = errors.str();
  end.diff = diff.str();
  return end;
}

inline UnattendedEnd RunUnattendedOn(FileCalls& calls, const UnattendedRun& run) {
  FakeHost waits;
  return RunUnattendedOn(calls, run, waits);
}

}  // namespace dabrin
