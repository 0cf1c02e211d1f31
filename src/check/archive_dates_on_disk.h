#pragma once

#include <string>
#include <vector>

#include "check/check_findings.h"
#include "files/file_calls.h"
#include "run/host/run_host.h"

namespace dabrin {

// The newest member date of each archive found, read through the file calls
// from the archive's central directory. A failure to open or read the file
// is the archive's error ("Permission denied"), as a broken archive's is. A
// signal stops the check before the next archive.
class ArchiveDatesOnDisk : public ArchiveDates {
 public:
  ArchiveDatesOnDisk(FileCalls& calls, const std::vector<std::string>& ignored_members,
                     RunHost& waits)
      : calls_(calls), ignored_members_(ignored_members), waits_(waits) {}

  ArchiveDateReading NewestMemberDate(const FoundFile& archive) override;

 private:
  ArchiveDateReading ReadOpenArchive(int fd);

  FileCalls& calls_;
  const std::vector<std::string>& ignored_members_;
  RunHost& waits_;
};

}  // namespace dabrin
