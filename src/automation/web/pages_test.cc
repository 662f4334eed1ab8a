#include "automation/web/pages.h"

#include "support/expect.h"

namespace velmor::web {
namespace {

TEST(PageTrailTest, RefusesAPageAlreadyReadAndListingsPastTheirBounds) {
  PageTrail looping("failed to list files");
  looping.Begin("/a");
  EXPECT_OK(looping.Follow("/b", 200));
  EXPECT_EQ(ErrorText(looping.Follow("/a", 400)),
            "failed to list files: the next page is one already read");

  PageTrail again("list");
  EXPECT_OK(again.Follow("token-1", 1));
  EXPECT_FALSE(again.Follow("token-1", 2));

  PageTrail pages("list", /*most_pages=*/3, /*most_items=*/10);
  EXPECT_OK(pages.Follow("2", 1));
  EXPECT_OK(pages.Follow("3", 2));
  EXPECT_EQ(ErrorText(pages.Follow("4", 3)), "list: more than 3 pages");
  PageTrail last("list", 3, 10);
  EXPECT_OK(last.Follow("2", 1));
  EXPECT_OK(last.Follow("3", 2));
  EXPECT_OK(last.Follow("", 3));

  PageTrail items("list", 3, 10);
  EXPECT_EQ(ErrorText(items.Follow("", 11)), "list: more than 10 items");
}

}  // namespace
}  // namespace velmor::web
