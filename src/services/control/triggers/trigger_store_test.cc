#include "services/control/triggers/trigger_store.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"
#include "value/structure.h"

namespace velmor::control {
namespace {

TEST(TriggerRulesTest, GivesTheFirstBrokenRule) {
  const Value good = MUST(json::Parse(R"({"Name": "", "Enable": true, "Action": "",
      "KeyCondition": {"LayerId": "l", "Comparator": "int", "int": null}})"));
  const struct {
    std::string_view patch;
    std::string_view error;
  } cases[] = {
      {R"({"ConditionType": 1, "ActiveTimeStart": "garbage", "Conditions": [{}, 1]})", ""},
      {R"({"Name": null, "Enable": null})", "no Name"},
      {R"({"Enable": "true"})", "no Enable"},
      {R"({"ActiveTimeEnable": true, "ActiveTimeStart": "25:99"})", "no ActiveTimeEnd"},
      {R"({"ActiveTimeEnable": true, "ActiveTimeStart": "07:00:00"})",
       "invalid ActiveTimeStart: invalid activeTime"},
      {R"({"ActiveTimeEnable": true, "ActiveTimeStart": "7:5", "ActiveTimeEnd": "-1:0"})",
       "invalid ActiveTimeEnd: invalid activeTime hour: must not be negative"},
      {R"({"ActiveTimeTimezone": "/etc/localtime"})",
       "error on activeTimeTimezone: unknown time zone /etc/localtime"},
      {R"({"ConditionType": "and"})", R"(invalid ConditionType: "and")"},
      {R"({"KeyCondition": {"Comparator": "binary"}})", R"(unknown comparator: "binary")"},
      {R"({"KeyCondition": {"Comparator": "json"}})", R"(no comparator parameter: "json")"},
      {R"({"Conditions": [{}]})", "no LayerId"},
      {R"({"KeyCondition": "x", "Conditions": []})", "no KeyCondition and Condtions"},
  };
  for (const auto& [patch, error] : cases) {
    const Status checked = ValidEventTrigger(val::MergePatch(good, MUST(json::Parse(patch))));
    EXPECT_EQ(checked ? "" : checked.error().Text(), error) << patch;
  }
  EXPECT_EQ(ErrorText(ValidTimerTrigger(good)), "no schedule");
}

TEST(TriggerStoreTest, StoresOnlyWhatPassesAndInOneForm) {
  const log::CapturedLog log;
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const TriggerStore store("file(.json)/" + folder.Path("timers"), ValidTimerTrigger);
  EXPECT_EQ(MUST(MUST(store.GetAll()).Text()), "[]");

  const auto [id, stored] = MUST(store.Create(
      R"({"Schedule": "<", "Id": "mine", "Name": "", "Enable": true, "Action": "", "n": 1e3})"));
  EXPECT_EQ(stored, R"({"Action":"","Enable":true,"Id":")" + id +
                        R"(","Name":"","Schedule":"\u003c","n":1000})");
  EXPECT_EQ(ErrorText(store.Modify(id, "{}")), "modify: error occurred on parse: no Name");
  EXPECT_FALSE(store.Create("null"));
  // A trigger too deep to be listed within the bound of every writer, once inside the listing's
  // list and envelope, is refused; one of 999 levels was stored and broke every later listing.
  const auto nested = [](int levels) {
    return R"({"Schedule": "<", "Name": "", "Enable": true, "Action": "", "n": )" +
           std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_FALSE(store.Create(nested(json::kMaxStoredNesting + 1)));
  EXPECT_FALSE(store.Create(nested(kMaxNesting - 1)));
  ASSERT_OK(store.Delete(MUST(store.Create(nested(json::kMaxStoredNesting))).id));
  EXPECT_EQ(MUST(MUST(store.GetAll()).Text()), "[" + stored + "]");

  EXPECT_EQ(MUST(json::Parse(MUST(store.ModifyEnable(id, false))))["Enable"], false);
  ASSERT_OK(store.Delete(id));
  EXPECT_TRUE(store.Modify(id, stored).Is(kErrNotFound));
  EXPECT_EQ(ErrorText(store.Get(id)), "get: error occurred on read: not found");
  EXPECT_TRUE(log.Has("ERROR get: error occurred on read"));
}

// Two requests that undo each other: a change taken back must not take back another's since.
TEST(TriggerStoreTest, TakesBackAChangeOnlyWhileNoOtherCameSince) {
  const log::CapturedLog log;
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const TriggerStore store("file(.json)/" + folder.Path("timers"), ValidTimerTrigger);
  const auto [id, stored] =
      MUST(store.Create(R"({"Schedule": "@daily", "Name": "n", "Enable": false, "Action": ""})"));
  const auto disable = [](Value& trigger) { trigger.Set("Enable", false); };

  const std::string left = MUST(store.ModifyEnable(id, true));
  ASSERT_OK(store.Undo(id, left, disable));
  EXPECT_EQ(MUST(store.Get(id)), stored);

  const std::string enabled = MUST(store.ModifyEnable(id, true));
  const std::string renamed = MUST(store.Modify(id, R"({"Schedule": "@daily", "Name": "renamed",
      "Enable": true, "Action": ""})"));
  EXPECT_TRUE(store.Undo(id, enabled, disable).Is(kErrChangedSince));
  EXPECT_EQ(MUST(store.Get(id)), renamed);
  ASSERT_OK(store.Delete(id));
  EXPECT_TRUE(store.Undo(id, renamed, disable).Is(kErrNotFound));
}

}  // namespace
}  // namespace velmor::control
