#include "base/stamped_file.h"

#include <gtest/gtest.h>

#include "base/pattern.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(StampedFileTest, TwoFilesInOneTenthOfASecondGetTwoNames) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  File first = MUST(CreateStampedFile({}, folder.Path(), "cam.jpg"));
  File second = MUST(CreateStampedFile({}, folder.Path(), "cam.jpg"));
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_TRUE(Pattern(R"(/\d{15}cam\.jpg$)").Matches(second.Path())) << second.Path();

  const Time time = MUST(ParseRfc3339("2024-01-02T09:05:07.25Z"));
  const std::string stamp = SortableTimeStamp(time);
  EXPECT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp.substr(12), "072");  // Seconds and the tenth, truncated, in any zone.
}

}  // namespace
}  // namespace velmor
