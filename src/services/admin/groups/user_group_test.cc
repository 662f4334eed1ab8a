#include "services/admin/groups/user_group.h"

#include <gmock/gmock.h>

namespace velmor::admin {
namespace {

TEST(UserGroupTest, LinksLeaveTheListOnlyWhenNamedOnce) {
  const struct {
    std::optional<std::string> list;
    std::string_view id;
    std::optional<std::string> left;
  } cases[] = {{"a,b,c", "b", "a,c"},   {"a,b,c", "a", "b,c"}, {"a,b,c", "c", "a,b"},
               {"a,b,a", "a", "a,b,a"}, {"a,b", "x", "a,b"},   {std::nullopt, "a", std::nullopt},
               {"a", "a", ""}};
  for (const auto& [list, id, left] : cases) {
    UserGroup group{.supers = list};
    DeleteSuper(group, id);
    EXPECT_EQ(group.supers, left) << list.value_or("none") << " - " << id;
  }
  UserGroup group;
  AddSubord(group, "a");
  AddSubord(group, "b");
  EXPECT_EQ(group.subords, "a,b");
  EXPECT_EQ(GetSubords(group), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(GetSupers(group).empty());
  EXPECT_EQ(MakeUserGroup("n", "org").group_id.size(), 36u);
}

}  // namespace
}  // namespace velmor::admin
