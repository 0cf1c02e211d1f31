/*
 * Checks the wording, order and grouping of an unattended run's report by calling the report
 * directly, with no listing read or written. A test names the listings first, then tells the
 * report how each one ended, perhaps that the run was stopped, and last that it ended; the text
 * gathered from each output is compared with what is expected. Results go to standard output in
 * the order named, held back while an earlier listing is still open. Failures go to standard
 * error, where those alike in a row may share one line. A table of steps drives the grouping
 * cases, and the last test looks at the output between calls to see when failures are told.
 */
#include "run/report/unattended_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/path_parts.h"
#include "run/update/listing_replacement.h"
#include "run/update/update_failure.h"

namespace dabrin {
namespace {

// Returns 0 from each write, so the report meets no write error here. The text can be read between
// calls, which is how the tests see what is still held back.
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

// The order of the members matters: `output` refers to the three texts, and `report` is built from
// `run`, `output` and `progress`, so they must be declared before it. Tests set `run` after the
// report is built and rely on the report seeing the change, as with `verbose`.
struct Reported {
  UnattendedRun run;
  GatheredOutput out, err, diff;
  UnattendedOutput output{out, err, diff};
  ProgressLine progress{nullptr};
  UnattendedReport report{run, output, progress};
};

// Also given for unchanged listings, to show that their date changes are printed on their own
// lines but left out of the totals.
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
  // Three listings report one date change each, yet the totals below give 1: only the replaced
  // DIR1 counts.
  const std::string unchanged = "2 lines, 1 ZIP entry, 1 date change; unchanged\n";
  const std::string replaced = "2 lines, 1 ZIP entry, 1 date change; replaced, backup ";
  Reported night;
  night.run.days = 14;
  // Fixes the order and the total of five. DIR5 is never given an outcome, so it ends as "not
  // done".
  night.report.CountListings({"DIR1", "DIR2", "DIR3", "DIR4", "DIR5"});
  night.report.Unchanged("DIR2", OneChange());
  night.report.Failed("DIR3", "File not found while opening DIR3");
  night.report.Unchanged("DIR4", OneChange());
  // DIR2 and DIR4 have ended, but DIR1 is named before them and is still open, so their lines
  // wait. DIR3's failure does not wait for DIR1.
  EXPECT_EQ("", night.out.text());
  EXPECT_EQ("dabrin: DIR3: File not found while opening it\n", night.err.text());
  // Closes the gap at the front: DIR1's line can go out, followed by those of DIR2 and DIR4.
  night.report.Replaced("DIR1", OneChange(), "DIR1.BAK");
  // The reason given here comes at the end of the totals, after the listings left undone.
  night.report.Stopped("stopped by signal 15");
  night.report.Ended(std::chrono::milliseconds(0));
  EXPECT_EQ("DIR1: " + replaced + "DIR1.BAK\n" + "DIR2: " + unchanged + "DIR4: " + unchanged +
                "DIR5: not done\n" +
                "5 listings: 1 replaced, 2 unchanged, 1 failed, 1 not done; 1 date change; "
                "stopped by signal 15\n",
            night.out.text());
}

// What the report was told of one listing: it failed with `message` (the
// names of its files in it as its update gives them), or, without one, it
// was replaced or came out unchanged.
struct Step {
  std::string listing;
  std::string message = {};
  // Looked at only when `message` is empty; a step with a message is a failure.
  bool replaced = false;
};

// The work file's name differs from listing to listing, so these messages are alike only once the
// names are set aside.
Step ReadOnly(const std::string& listing) {
  return {listing, "Permission denied while creating " + listing + ".###"};
}
// Another error at another step, so it never shares a line with ReadOnly's.
Step DiskFull(const std::string& listing) {
  return {listing, "Disk full while writing " + listing + ".###"};
}
Step Unchanged(const std::string& listing) {
  return {listing};
}
Step Replaced(const std::string& listing) {
  return {listing, {}, true};
}

// The run's report of `steps`, each listing named in the order of the steps:
// standard output and standard error.
std::pair<std::string, std::string> ReportOf(const std::vector<Step>& steps, bool verbose) {
  Reported night;
  night.run.days = 14;
  night.run.verbose = verbose;
  std::vector<std::string> listings;
  for (const Step& step : steps)
    listings.push_back(step.listing);
  night.report.CountListings(listings);
  for (const Step& step : steps) {
    if (!step.message.empty()) {
      // The names of the listing's files go with the message, so that "creating /bbs/A.###" and
      // "creating /bbs/B.###" can be recognised as one failure.
      night.report.Failed(step.listing, step.message, UpdateNames(ReplacementNames(step.listing)));
    } else if (step.replaced) {
      night.report.Replaced(step.listing, OneChange(), step.listing + ".BAK");
    } else {
      night.report.Unchanged(step.listing, OneChange());
    }
  }
  // Failures still held after the last step are told here, and the totals follow from it; a case
  // that ends in failures would otherwise show nothing of them.
  night.report.Ended(std::chrono::milliseconds(0));
  return {night.out.text(), night.err.text()};
}

std::string UnchangedLine(const std::string& listing) {
  return listing + ": 2 lines, 1 ZIP entry, 1 date change; unchanged\n";
}

// Listings that fail in a row for one system error at one step are one
// line, in the place of the first; the rest keep their lines and order.
TEST(UnattendedReport, ListingsThatFailAlikeInARowAreOneLine) {
  // Has no line feed, so that a case can append either the next line or the "; the same for"
  // ending.
  const std::string denied = "dabrin: /bbs/A: Permission denied while creating /bbs/A.###";
  // The cases mark out the limits: two alike keep their lines, three become one line naming the
  // other two, and six become one line counting the other five. Three directories are named after
  // the count; with five among the others, none is.
  const struct {
    const char* what;
    std::vector<Step> steps;
    // Turns the grouping off, which is why the counted lines point to -v.
    bool verbose;
    std::string out;
    std::string err;
  } cases[] = {
      {"two alike stay a line each",
       {ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), Unchanged("/bbs/C")},
       false,
       UnchangedLine("/bbs/C") + "3 listings: 0 replaced, 1 unchanged, 2 failed; 0 date changes\n",
       denied + "\ndabrin: /bbs/B: Permission denied while creating /bbs/B.###\n"},
      {"three alike are one line that names the others",
       {ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), ReadOnly("/bbs/C")},
       false,
       "3 listings: 0 replaced, 3 failed; 0 date changes\n",
       denied + "; the same for /bbs/B and /bbs/C\n"},
      {"with -v each keeps its line",
       {ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), ReadOnly("/bbs/C")},
       true,
       "3 listings: 0 replaced, 3 failed; 0 date changes\n",
       denied + "\ndabrin: /bbs/B: Permission denied while creating /bbs/B.###\n" +
           "dabrin: /bbs/C: Permission denied while creating /bbs/C.###\n"},
      {"many alike are counted, with the directory they share",
       {ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), ReadOnly("/bbs/C"), ReadOnly("/bbs/D"),
        ReadOnly("/bbs/E"), ReadOnly("/bbs/F")},
       false,
       "6 listings: 0 replaced, 6 failed; 0 date changes\n",
       denied + "; the same for 5 more listings in /bbs (-v names each)\n"},
      {"counted in two directories, and in the current one",
       {ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), ReadOnly("/up/C"), ReadOnly("/up/D"), ReadOnly("E"),
        ReadOnly("F")},
       false,
       "6 listings: 0 replaced, 6 failed; 0 date changes\n",
       denied + "; the same for 5 more listings in /bbs, /up and the current directory " +
           "(-v names each)\n"},
      {"counted in more directories than are named",
       {ReadOnly("/bbs/A"), ReadOnly("/b/B"), ReadOnly("/c/C"), ReadOnly("/d/D"), ReadOnly("/e/E"),
        ReadOnly("/f/F")},
       false,
       "6 listings: 0 replaced, 6 failed; 0 date changes\n",
       denied + "; the same for 5 more listings (-v names each)\n"},
      {"another cause among them keeps its line, after the group's",
       {ReadOnly("/bbs/A"), DiskFull("/bbs/B"), ReadOnly("/bbs/C"), ReadOnly("/bbs/D")},
       false,
       "4 listings: 0 replaced, 4 failed; 0 date changes\n",
       denied + "; the same for /bbs/C and /bbs/D\n" +
           "dabrin: /bbs/B: Disk full while writing /bbs/B.###\n"},
      {"a listing that did not fail ends the row: no three alike in a row",
       {ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), Replaced("/bbs/C"), ReadOnly("/bbs/D")},
       false,
       "/bbs/C: 2 lines, 1 ZIP entry, 1 date change; replaced, backup /bbs/C.BAK\n"
       "4 listings: 1 replaced, 3 failed; 1 date change\n",
       denied + "\ndabrin: /bbs/B: Permission denied while creating /bbs/B.###\n" +
           "dabrin: /bbs/D: Permission denied while creating /bbs/D.###\n"},
      {"among unchanged and replaced listings, in the order named",
       {Unchanged("/bbs/U"), ReadOnly("/bbs/A"), ReadOnly("/bbs/B"), ReadOnly("/bbs/C"),
        Replaced("/bbs/R"), Unchanged("/bbs/V")},
       false,
       UnchangedLine("/bbs/U") +
           "/bbs/R: 2 lines, 1 ZIP entry, 1 date change; replaced, backup /bbs/R.BAK\n" +
           UnchangedLine("/bbs/V") +
           "6 listings: 1 replaced, 2 unchanged, 3 failed; 1 date change\n",
       denied + "; the same for /bbs/B and /bbs/C\n"},
      {"another run's hold is the listing's own",
       {{"A", "Another run of Dabrin is updating A"},
        {"B", "Another run of Dabrin is updating B"},
        {"C", "Another run of Dabrin is updating C"}},
       false,
       "3 listings: 0 replaced, 3 failed; 0 date changes\n",
       "dabrin: A: Another run of Dabrin is updating it\n"
       "dabrin: B: Another run of Dabrin is updating it\n"
       "dabrin: C: Another run of Dabrin is updating it\n"},
      {"a refusal for the listing's own line is its own, even when the lines agree",
       {{"A", LineFeedRefusal(7)}, {"B", LineFeedRefusal(7)}, {"C", LineFeedRefusal(7)}},
       false,
       "3 listings: 0 replaced, 3 failed; 0 date changes\n",
       "dabrin: A: " + LineFeedRefusal(7) + "\ndabrin: B: " + LineFeedRefusal(7) +
           "\ndabrin: C: " + LineFeedRefusal(7) + "\n"},
      {"a rename that failed alike",
       {{"A", "Failed Attempt At Renaming A: Permission denied while renaming A.### to A"},
        {"B", "Failed Attempt At Renaming B: Permission denied while renaming B.### to B"},
        {"C", "Failed Attempt At Renaming C: Permission denied while renaming C.### to C"}},
       false,
       "3 listings: 0 replaced, 3 failed; 0 date changes\n",
       "dabrin: A: Failed Attempt At Renaming it: Permission denied while renaming A.### to it; "
       "the same for B and C\n"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.what);
    const auto [out, err] = ReportOf(expected.steps, expected.verbose);
    // The two outputs are compared apart, so a case fixes the order within each, not how they
    // interleave.
    EXPECT_EQ(expected.out, out);
    EXPECT_EQ(expected.err, err);
  }
}

// The failures wait for a listing that does not fail, or for the run's end:
// told then, before the run replaces any listing after them.
TEST(UnattendedReport, FailuresThatMayBeAlikeWaitOnlyUntilAListingPasses) {
  Reported night;
  night.run.days = 14;
  // D is named but left open, so the three failures are not yet the whole run.
  night.report.CountListings({"A", "B", "C", "D"});
  night.report.Failed("A", "File not found while opening A");
  night.report.Failed("B", "File not found while opening B");
  night.report.Failed("C", "File not found while opening C");
  // The next listing might fail in the same way, so nothing can be worded yet: neither the names
  // nor the count is final.
  EXPECT_EQ("", night.err.text());
  // Ends the row without a listing that passes: what is held becomes one line at once.
  night.report.TellHeldFailures();
  EXPECT_EQ("dabrin: A: File not found while opening it; the same for B and C\n", night.err.text());
  // Another run's hold is never grouped, so it is told immediately, with no further call.
  night.report.Failed("D", "Another run of Dabrin is updating D");
  EXPECT_EQ(
      "dabrin: A: File not found while opening it; the same for B and C\n"
      "dabrin: D: Another run of Dabrin is updating it\n",
      night.err.text());

  // The same wait, ended this time by the run being stopped: the held failures must still come
  // out, and D, never begun, is counted as not done: 3 failed and 1 not done make 4.
  Reported stopped;
  stopped.run.days = 14;
  stopped.report.CountListings({"A", "B", "C", "D"});
  for (const char* listing : {"A", "B", "C"})
    stopped.report.Failed(listing, "Disk full while writing " + std::string(listing) + ".###",
                          UpdateNames(ReplacementNames(listing)));
  stopped.report.Stopped("stopped by signal 15");
  stopped.report.Ended(std::chrono::milliseconds(0));
  EXPECT_EQ("dabrin: A: Disk full while writing A.###; the same for B and C\n", stopped.err.text());
  EXPECT_EQ(
      "D: not done\n4 listings: 0 replaced, 3 failed, 1 not done; 0 date changes; "
      "stopped by signal 15\n",
      stopped.out.text());
}

}  // namespace
}  // namespace dabrin
