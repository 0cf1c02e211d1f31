#include "files/file_attributes.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_file_calls.h"

namespace dabrin {
namespace {

using Attributes = FakeFileCalls::Attributes;

// The listing L and the work file L.### with these attributes; gives the work
// file the listing's and returns what it says the work file has then.
FileStatus CopyBetween(FakeFileCalls& fake, const Attributes& listing, const Attributes& work) {
  fake.Write("L", "listing");
  fake.Write("L.###", "new listing");
  fake.SetAttributes("L", listing);
  fake.SetAttributes("L.###", work);
  int from = -1, to = -1;
  FileStatus from_status, to_status;
  EXPECT_EQ(0, fake.OpenForReading("L", from));
  EXPECT_EQ(0, fake.OpenForReading("L.###", to));
  EXPECT_EQ(0, fake.StatusOf(from, from_status));
  EXPECT_EQ(0, fake.StatusOf(to, to_status));
  return CopyFileAttributes(fake, {"L", from, from_status}, {"L.###", to, to_status});
}

// Against a new work file (owner 0, group 0, mode 0600, no ACL), each
// attribute is given only where the two differ: the mode alone by a change
// of mode, an ACL with the mode it masks.
TEST(CopyFileAttributes, GivesOnlyWhatDiffers) {
  const Attributes new_work_file{0, 0, 0600, false, {}};
  const struct {
    const char* what;
    Attributes listing;
    Attributes work_file;
    // The calls that set something.
    int set_owner, set_mode, copy_acl, copy_others;
  } cases[] = {
      {"nothing differs", {0, 0, 0600, false, {}}, new_work_file, 0, 0, 0, 0},
      {"the mode alone", {0, 0, 0644, false, {}}, new_work_file, 0, 1, 0, 0},
      {"the group and the mode", {0, 100, 0640, false, {}}, new_work_file, 1, 1, 0, 0},
      {"the owner alone", {1000, 1000, 0600, false, {}}, new_work_file, 1, 0, 0, 0},
      {"an ACL of the listing's", {0, 0, 0660, true, {}}, new_work_file, 0, 0, 1, 0},
      {"an ACL the work file took from its directory",
       {0, 0, 0644, false, {}},
       {0, 0, 0600, true, {}},
       0,
       0,
       1,
       0},
      {"an attribute of the board's",
       {0, 0, 0644, false, {"user.board"}},
       new_work_file,
       0,
       1,
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileCalls fake;
    const FileStatus result = CopyBetween(fake, c.listing, c.work_file);
    EXPECT_EQ(c.set_owner, fake.calls_of("SetOwner"));
    EXPECT_EQ(c.set_mode, fake.calls_of("SetMode"));
    EXPECT_EQ(c.copy_acl, fake.calls_of("CopyAcl"));
    EXPECT_EQ(c.copy_others, fake.calls_of("CopyOtherAttributes"));
    EXPECT_EQ(c.listing, fake.AttributesOf("L.###"));
    EXPECT_EQ(c.listing.owner, result.owner);
    EXPECT_EQ(c.listing.group, result.group);
    EXPECT_EQ(c.listing.mode, result.mode);
  }
}

// A user other than root may not give a file away, but may give it a group
// of his.
TEST(CopyFileAttributes, AnOwnerThatMayNotBeGivenLeavesTheGroupGiven) {
  FakeFileCalls fake;
  fake.RunAs(1000);
  const FileStatus result =
      CopyBetween(fake, {0, 100, 0644, false, {}}, {1000, 1000, 0600, false, {}});
  EXPECT_EQ((Attributes{1000, 100, 0644, false, {}}), fake.AttributesOf("L.###"));
  EXPECT_EQ(1000u, result.owner);
  EXPECT_EQ(100u, result.group);
}

}  // namespace
}  // namespace dabrin
