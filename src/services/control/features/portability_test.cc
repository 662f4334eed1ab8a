/*
 * Pins down how bodies change when resources leave one hub or arrive at another. The expected
 * texts of actions and triggers are compared byte for byte, spacing and number format included,
 * while base properties are compared after encoding. The names found on the way gather in one
 * `Dependencies` that a test hands to call after call.
 */
#include "services/control/features/portability.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::control {
namespace {

using testing::ElementsAre;

TEST(PortabilityTest, AnActionLosesItsDevicesAndNamesItsDependenciesOnce) {
  Dependencies found;
  // In this body only the `Properties` of components change: the outer "DeviceId" stays, while
  // null and 12 alike become an empty string.
  EXPECT_EQ(MUST(DetachAction(R"({"DeviceId": "kept", "Components": [
    {"Properties": {"PhysicalDeviceId" : null, "DeviceId": 12, "n": 1.50, "LayerId": "L"}},
    {"Kind": "Empty"}, 7, {"Properties": {"LayerId": "l", "AreaId": "", "BaseProperty": "B"}}]})",
                              found)),
            R"({"DeviceId": "kept", "Components": [
    {"Properties": {"PhysicalDeviceId" : "", "DeviceId": "", "n": 1.50, "LayerId": "L"}},
    {"Kind": "Empty"}, 7, {"Properties": {"LayerId": "l", "AreaId": "", "BaseProperty": "B"}}]})");
  // The empty "AreaId" names nothing, and "L" and "l" count as one layer.
  EXPECT_THAT(found.areas, ElementsAre());
  EXPECT_THAT(found.layers, ElementsAre("l"));
  EXPECT_THAT(found.base_properties, ElementsAre("b"));

  EXPECT_EQ(ErrorText(DetachAction("{", found)), "invalid JSON");
}

TEST(PortabilityTest, EveryConditionButTheKeyConditionGainsAnEmptyDeviceList) {
  const struct {
    std::string body;
    std::string_view expected;
  } cases[] = {
      {R"({"KeyCondition": {"DeviceIDs": ["d"], "LayerId": "K"}})",
       R"({"KeyCondition": {"DeviceIDs": [], "LayerId": "K"}})"},
      {R"({"KeyCondition": {}, "Conditions": [{"LayerId": "C"}, {"DeviceIDs": null}, null]})",
       R"({"KeyCondition": {}, "Conditions": [{"LayerId": "C","DeviceIDs":[]}, {"DeviceIDs": []}, null]})"},
  };
  Dependencies found;
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(MUST(DetachEventTrigger(body, found)), expected);
  }
  // "k" is left from the first case, and the second added "c".
  EXPECT_THAT(found.layers, ElementsAre("c", "k"));
}

TEST(PortabilityTest, ABasePropertyAlwaysLosesItsDevicesAndOnRequestItsTexts) {
  const auto detached = [](bool strip_values) {
    // 2^53 + 1 has no exact double, so it shows that large integers survive parsing and encoding.
    BaseProperty property = MUST(BaseProperty::Parse(
        R"({"Properties": {"Big": 9007199254740993, "MyDeviceIDs": [1], "Token": "t"}})"));
    DetachBaseProperty(property, strip_values);
    return MUST(json::Encode(property.properties));
  };
  EXPECT_EQ(detached(false), R"({"Big":9007199254740993,"MyDeviceIDs":"","Token":"t"})");
  EXPECT_EQ(detached(true), R"({"Big":9007199254740993,"MyDeviceIDs":"","Token":""})");
}

TEST(PortabilityTest, OnlyLongIdentifiersAreReplacedAsPlainTextInAnyCase) {
  const std::string padding(30, '0');
  const std::string new_id = "$1" + padding;
  // "a." and 30 zeros make exactly 32 characters. Read as a pattern, the dot would match "ab" too.
  PackageContent content{.actions = {{.body = "x=A." + padding + "!"}},
                         .event_triggers = {{.body = "ab" + padding}},
                         .timer_triggers = {{.body = "a." + padding}}};
  ASSERT_OK(UpdateDependency(content, "a." + padding, new_id));
  // With 31 characters this one is too short, so the event trigger stays as it is although it
  // contains it.
  ASSERT_OK(UpdateDependency(content, "b" + padding, new_id));

  EXPECT_EQ(content.actions[0].body, "x=" + new_id + "!");
  EXPECT_EQ(content.event_triggers[0].body, "ab" + padding);
  EXPECT_EQ(content.timer_triggers[0].body, new_id);
}

}  // namespace
}  // namespace velmor::control
