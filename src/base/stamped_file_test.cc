/*
 * Checks that stamped names never collide and how a stamp is built, using real files in temporary
 * folders and the real clock.
 */
#include "base/stamped_file.h"

#include <gtest/gtest.h>

#include "base/pattern.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(StampedFileTest, TwoFilesInOneTenthOfASecondGetTwoNames) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  File first = MUST(CreateStampedFile({}, folder.Path(), "cam.jpg"));
  // Made at once after the first, so it usually meets a taken name and has to wait; the names must
  // differ either way.
  File second = MUST(CreateStampedFile({}, folder.Path(), "cam.jpg"));
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_TRUE(Pattern(R"(/\d{15}cam\.jpg$)").Matches(second.Path())) << second.Path();

  const Time time = MUST(ParseRfc3339("2024-01-02T09:05:07.25Z"));
  const std::string stamp = SortableTimeStamp(time);
  EXPECT_EQ(stamp.size(), 15u);
  // Offset 12 skips the date, hour and minute; 7.25 seconds leave "07" and "2".
  EXPECT_EQ(stamp.substr(12), "072");  // Seconds and the tenth, truncated, in any zone.
}

TEST(StampedFileTest, AWrittenFileTakesANewNameWithItsWholeContentAndLeavesNoScratch) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string first = MUST(WriteStampedFile({}, folder.Path(), "cam.jpg", "one"));
  const std::string second = MUST(WriteStampedFile({}, folder.Path(), "cam.jpg", "two"));
  EXPECT_NE(first, second);
  EXPECT_EQ(MUST(ReadFile(first)), "one");
  EXPECT_EQ(MUST(ReadFile(second)), "two");
  // Two entries mean that no scratch file stayed behind, even after a clash.
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 2u);
}

}  // namespace
}  // namespace velmor
