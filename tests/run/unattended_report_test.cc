#include "run/report/unattended_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dabrin {
namespace {

class GatheredOutput : public TextOutput {
 public:
  int Write(std::string_view text) override {
    text_.append(text);
    return 0;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Reported {
  UnattendedRun run;
  GatheredOutput out, err, diff;
  UnattendedOutput output{out, err, diff};
  ProgressLine progress{nullptr};
  UnattendedReport report{run, output, progress};
};

PassCounters OneChange() {
  PassCounters counters;
  counters.lines_read = 2;
  counters.zip_entries = 1;
  counters.date_changes = 1;
  return counters;
}

// A listing that waits for its group's replacement ends after later ones
// that came out unchanged or failed: the report still follows the order the
// listings were named in, the failures are told at once.
TEST(UnattendedReport, ListingsAreReportedInTheOrderNamed) {
  const std::string unchanged = "2 lines, 1 ZIP entry, 1 date change; unchanged\n";
  const std::string replaced = "2 lines, 1 ZIP entry, 1 date change; replaced, backup ";
  Reported night;
  night.run.days = 14;
  night.report.CountListings({"DIR1", "DIR2", "DIR3", "DIR4", "DIR5"});
  night.report.Unchanged("DIR2", OneChange());
  night.report.Failed("DIR3", "File not found while opening DIR3");
  night.report.Unchanged("DIR4", OneChange());
  EXPECT_EQ("", night.out.text());
  EXPECT_EQ("dabrin: DIR3: File not found while opening it\n", night.err.text());
  night.report.Replaced("DIR1", OneChange(), "DIR1.BAK");
  night.report.Stopped("stopped by signal 15");
  night.report.Ended(std::chrono::milliseconds(0));
  EXPECT_EQ("DIR1: " + replaced + "DIR1.BAK\n" + "DIR2: " + unchanged + "DIR4: " + unchanged +
                "DIR5: not done\n" +
                "5 listings: 1 replaced, 2 unchanged, 1 failed, 1 not done; 1 date change; "
                "stopped by signal 15\n",
            night.out.text());
}

}  // namespace
}  // namespace dabrin
