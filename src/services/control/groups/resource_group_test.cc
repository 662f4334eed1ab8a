#include "services/control/groups/resource_group.h"

#include <gtest/gtest.h>

namespace velmor::control {
namespace {

TEST(ResourceGroupTest, ChecksEachAttribute) {
  const std::string longest(1000, 'x');
  const struct {
    GroupChange change;
    std::string_view error;
  } cases[] = {
      {{.name = longest, .unit = longest, .icon_name = "a.png", .color = "00aaFF99"}, ""},
      {{.name = "", .color = ""}, "name must contain at a minimum of 1 characters"},
      {{.unit = longest + "x"}, "unit must contain at a maximum of 1000 characters"},
      {{.icon_name = ".png"}, "icon filename must contain at a minimum of 5 characters"},
      {{.icon_name = "icon.js"}, "icon extension must contain at a minimum of 3 characters"},
      {{.icon_name = "dir.old/icon"}, "icon extension must contain at a minimum of 3 characters"},
      {{.color = ""}, "color is required"},
      {{.color = "#00aaFF9"}, "color must be a hexadecimal ARGB string"},
      {{.color = "00aaFF990"}, "color must be a hexadecimal ARGB string"},
  };
  for (const auto& [change, error] : cases) {
    const Status applied = ResourceGroup().Apply(change);
    EXPECT_EQ(applied ? "" : applied.error().Text(), error);
  }
}

}  // namespace
}  // namespace velmor::control
