#include "automation/engine/manager.h"

#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <thread>

#include "automation/engine/engine_testing.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/proxy/proxy_config.h"

namespace velmor::action {
namespace {

Outcome ShowProperties(Helper& helper, Payload&) {
  return NewPayload(helper.GetProperties().GetMap());
}

Outcome ShowServices(Helper& helper, Payload&) {
  const auto proxies = helper.GetProxyConfig();
  return NewPayload(Object{{"Storage", helper.PropertyStoragePath("token")},
                           {"Confined", helper.DataRootCanonicalPath("../../x", "sounds")},
                           {"Inside", helper.TrimDataPrefixPath(helper.DataRoot() + "/a")},
                           {"Beside", helper.TrimDataPrefixPath(helper.DataRoot() + "2/a")},
                           {"Agent", helper.UserAgent()},
                           {"Proxy", proxies && proxies->http_enable && helper.GetProxyFunc()}});
}

// How many runs hold a property storage at once, at most.
std::atomic<int> storage_holders{0};
std::atomic<int> most_storage_holders{0};

Outcome HoldPropertyStorage(Helper& helper, Payload&) {
  const auto held = TRY(helper.LockPropertyStorage());
  const int holders = ++storage_holders;
  most_storage_holders = std::max(most_storage_holders.load(), holders);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  --storage_holders;
  return NewPayload(helper.PropertyStoragePath(""));
}

Outcome ShowHostAndStorage(Helper& helper, Payload&) {
  return NewPayload(Object{{"Host", helper.GetProperties().GetStringDefault("Host")},
                           {"Storage", helper.PropertyStoragePath("")}});
}

Outcome Refuse(Helper& helper, Payload&) {
  return NewPayload(TRY(helper.GetProperties().GetIntRequired("N", Range(1, 5)), "bad count"));
}

const ComponentKind kKinds[] = {{"Properties", ShowProperties, {"Password"}},
                                {"PluginACS", ShowProperties, {"OAuth2AccessToken"}},
                                {"Services", ShowServices},
                                {"Hold", HoldPropertyStorage},
                                {"HostAndStorage", ShowHostAndStorage},
                                {"Refuse", Refuse}};

class ManagerTest : public testing::Test {
 protected:
  Result<Value> RunStored(std::string id) {
    return DataOf(engine_.GetManager().Run({}, {.action = {std::move(id)}}));
  }

  TestEngine engine_{kKinds};
};

TEST_F(ManagerTest, SaysWhatIsWrongWithAnAction) {
  const struct {
    std::string_view definition;
    std::string_view expected;
  } cases[] = {
      {"{", "failed to parse action: unmarshal json: "},
      {"[]", "failed to parse action: no component"},
      {"Components: [{Kind: Pass}, 1]", "failed to parse action: invalid component: 2"},
      {"Components: [{}]", "failed to parse action: component: no Kind: 1"},
      {"Components: [{Kind: Pass, PostMappings: [{Output: a}]}]",
       "failed to parse action: component: post mapping: no Expr: 0: 1"},
      {"Components: [{Kind: Properties, Properties: {Password: plain}}]",
       "failed to parse action: component: failed to decrypt property: Password: "},
      {"Components: [{Kind: pass}]",
       R"(action: component: failed to new "pass": unknown component: "pass")"},
      {"Components: [{Kind: Pass, PreMappings: [{Output: cv.a, Expr: '1 +'}]}]",
       R"(action: component: premap: expression "1 +": )"},
  };
  for (const auto& [definition, expected] : cases) {
    EXPECT_THAT(
        ErrorText(engine_.RunAction(definition).out),
        testing::StartsWith("failed to execute: failed to compile: " + std::string(expected)));
  }
  // What was asked for is named, and where the installation lies only in the log.
  const std::pair<std::string, std::string> missing_files[] = {
      {ErrorText(RunStored("Missing")), "action Missing"},
      {ErrorText(
           engine_.RunAction("Components: [{Kind: Pass, Properties: {BaseProperty: gone}}]").out),
       "base property gone"}};
  for (const auto& [error, missing] : missing_files) {
    EXPECT_THAT(error, testing::HasSubstr(
                           fmt::format("failed to read {}: no such file or directory", missing)));
    EXPECT_THAT(error, testing::Not(testing::HasSubstr("/"))) << error;
    EXPECT_TRUE(engine_.Log().Has(fmt::format("WARN failed to read {}: open /", missing)))
        << missing;
  }
  EXPECT_EQ(ErrorText(engine_.Run("Refuse", {{"N", 7}})),
            R"(component: Refuse: bad count: property "N": the value must be between 1 and 5)");
}

TEST_F(ManagerTest, ReadsComponentsAsWritten) {
  // A plug-in action learns which one it is; a time-out at the top wins over the property.
  const Value plugin = MUST(DataOf(engine_.RunAction(
      "Timeout: 200000\nProperties: {Timeout: 100000}\n"
      "Components: [{Kind: 'acs#abc', ThreadCount: -2, Properties: {Room: hall}}]")));
  EXPECT_EQ(plugin, Value(Object{{".ActionId", "acs#abc"}, {"Room", "hall"}}));

  const Value timeout = MUST(DataOf(engine_.RunAction(
      "Timeout: 200000\nProperties: {Timeout: 100000}\n"
      "Components: [{Kind: Pass, PostMappings: [{Output: cv.Payload, Expr: ap.Timeout}]}]")));
  EXPECT_EQ(timeout, 200000);
}

TEST_F(ManagerTest, FindsActionsAndReadsThemAgainOnlyAfterClearing) {
  for (const auto& [id, file] :
       {std::pair{"Daily", "doverin/actions/Daily.acs"},
        {"Sales/Daily", "apps/Sales.app/actions/Daily.acs"},
        {"acs#report", "doverin/plugin/acs/report/report.acs"},
        {"A/B/acs#report", "apps/A.app/B.app/plugin/acs/report/report.acs"}}) {
    EXPECT_TRUE(RunStored(id).Is(kErrNotFound));
    engine_.Install(file, "\xEF\xBB\xBF{\"Components\": [{\"Kind\": \"Pass\"}]}");
    EXPECT_OK(RunStored(id));

    ASSERT_OK(Remove(installation::DataPath(file)));
    EXPECT_OK(RunStored(id));
    engine_.GetManager().ClearCache();
    EXPECT_TRUE(RunStored(id).Is(kErrNotFound));
  }
}

TEST_F(ManagerTest, ALongInlineDefinitionHoldsNoOtherRun) {
  engine_.Install("doverin/actions/Quick.acs", "Components: [{Kind: Pass}]");
  ASSERT_OK(RunStored("Quick"));

  // A mapping of 100,000 joined texts, which is compiled while the stored action runs again.
  std::string joined = "'ab'";
  for (int join = 1; join < 100'000; ++join) joined += " + 'ab'";
  const std::string definition = fmt::format(
      "Components: [{{Kind: Pass, PostMappings: [{{Output: cv.Payload, Expr: \"{}\"}}]}}]", joined);
  std::atomic<bool> started = false;
  std::atomic<bool> done = false;
  Result<Value> long_run = Value();
  std::thread inline_run([&] {
    started = true;
    long_run = DataOf(engine_.RunAction(definition));
    done = true;
  });
  while (!started) std::this_thread::yield();
  // Each of these runs takes some microseconds, the inline one's load a hundred milliseconds.
  int stored_runs = 0;
  while (!done) {
    const bool ran = RunStored("Quick").has_value();
    EXPECT_TRUE(ran);
    if (!ran) break;
    ++stored_runs;
  }
  EXPECT_GE(stored_runs, 1000) << "the stored action waited for the inline one";
  inline_run.join();
  const Value joined_text = MUST(std::move(long_run));
  ASSERT_TRUE(joined_text.IsText());
  EXPECT_EQ(joined_text.IfText()->size(), 200'000);
}

TEST_F(ManagerTest, AnActionOrBasePropertyTooLargeToStoreIsNotReadWhole) {
  engine_.Install("doverin/bases/big.basp", "");
  engine_.Install("doverin/actions/Big.acs", "");
  engine_.Install("doverin/actions/UsesBig.acs",
                  "Components: [{Kind: Pass, Properties: {BaseProperty: big}}]");
  // Sparse gigabytes: read whole, each would take a gigabyte of memory for every load.
  for (const char* file : {"doverin/actions/Big.acs", "doverin/bases/big.basp"}) {
    File sparse = MUST(File::Append(installation::DataPath(file)));
    ASSERT_OK(sparse.Truncate(uint64_t{1} << 30));
    ASSERT_OK(sparse.Close());
  }
  EXPECT_TRUE(RunStored("Big").Is(kErrTooLarge));
  EXPECT_TRUE(RunStored("UsesBig").Is(kErrTooLarge));
}

TEST_F(ManagerTest, BasePropertiesOverrideAndAreDecrypted) {
  engine_.Install("apps/Sales.app/bases/smtp.basp",
                  fmt::format("Properties: {{Host: base, To: [b], Password: '{}'}}",
                              MUST(installation::EncryptPassword("hush"))));
  engine_.Install("apps/Sales.app/actions/Mail.acs",
                  "Components: [{Kind: Properties, Debug: true,"
                  " Properties: {BaseProperty: ../smtp, Host: own, To: [a]}}]");

  const Value properties = MUST(RunStored("Sales/Mail"));
  EXPECT_EQ(properties["Host"], "base");
  EXPECT_EQ(properties["To"], Value(List{"a", "b"}));
  EXPECT_EQ(properties["Password"], Value(Blob{"hush"}));
  EXPECT_TRUE(engine_.Log().Has("I   Password: (encrypted value)"));
}

TEST_F(ManagerTest, BasePropertiesOfOneFileShareOneStorageAndOthersHaveTheirOwn) {
  for (const char* base : {"user-a/mail", "user-b/mail", "mail"}) {
    engine_.Install(fmt::format("doverin/bases/{}.basp", base), "Properties: {}");
  }
  const auto storage_of = [&](std::string_view base) {
    return engine_.RunAction(
        fmt::format("Components: [{{Kind: Hold, Properties: "
                    "{{BaseProperty: '{}'}}}}]",
                    base));
  };
  EXPECT_EQ(MUST(DataOf(storage_of("user-a/mail"))), engine_.DataPath("storage/bases/user-a/mail"));
  EXPECT_EQ(MUST(DataOf(storage_of("user-b/mail"))), engine_.DataPath("storage/bases/user-b/mail"));
  EXPECT_EQ(MUST(DataOf(storage_of("mail"))), engine_.DataPath("storage/bases/mail"));

  // Two names of one file take turns with its storage, as two runs of one name do.
  most_storage_holders = 0;
  std::thread other([&] { EXPECT_OK(DataOf(storage_of("./mail"))); });
  EXPECT_EQ(MUST(DataOf(storage_of("x/../mail"))), engine_.DataPath("storage/bases/mail"));
  other.join();
  EXPECT_EQ(most_storage_holders, 1);
}

TEST_F(ManagerTest, BasePropertiesOfOneNameInAppsAndOutsideAreEachTheirOwn) {
  // Each action names base properties whose name, with its app, is that of the others'.
  const struct {
    std::string_view action, action_file, base_file, base, host;
  } cases[] = {
      {"Top", "doverin/actions/Top.acs", "doverin/bases/Sales/mail.basp", "Sales/mail", "outside"},
      {"Sales/Mine", "apps/Sales.app/actions/Mine.acs", "apps/Sales.app/bases/mail.basp", "mail",
       "in Sales"},
      {"a/b/Mine", "apps/a.app/b.app/actions/Mine.acs", "apps/a.app/b.app/bases/mail.basp", "mail",
       "in a/b"},
      {"a/Mine", "apps/a.app/actions/Mine.acs", "apps/a.app/bases/b/mail.basp", "b/mail", "in a"},
  };
  for (const auto& [action, action_file, base_file, base, host] : cases) {
    engine_.Install(base_file, fmt::format("Properties: {{Host: '{}'}}", host));
    engine_.Install(action_file, fmt::format("Components: [{{Kind: HostAndStorage, Properties: "
                                             "{{BaseProperty: '{}'}}}}]",
                                             base));
  }
  // Whichever loads first, each gets its own file, and a storage of its own.
  std::set<std::string> storages;
  for (const auto& [action, action_file, base_file, base, host] : cases) {
    const Value shown = MUST(RunStored(std::string(action)));
    EXPECT_EQ(shown["Host"], host) << action;
    storages.insert(NaturalText(shown["Storage"]));
  }
  EXPECT_EQ(storages.size(), std::size(cases));
}

TEST_F(ManagerTest, DebugOutputShowsTheSetsWithoutPluginSecrets) {
  const RunResponse response = engine_.RunAction(
      "Components: [{Kind: Pass, PostDebug: true}]",
      Object{{"list", List{1.5, Blob{"\x01\xff"}}}, {"none", Object()}},
      {.trigger_properties = Object{{"OAuth2AccessToken", "hush"}, {"Room", "hall"}}});

  const std::string prefix = fmt::format("INFO [{}] ", response.id);
  std::string printed;
  for (const std::string& line : engine_.Log().Lines()) {
    if (line.starts_with(prefix)) printed += line.substr(prefix.size()) + "\n";
  }
  EXPECT_EQ(printed, fmt::format(R"(Starting Action: Dynamic Action (custom-defined)
O ----
O * tp
O   OAuth2AccessToken: (encrypted value)
O   Room: "hall"(string)
O * cv
O   Payload: {{
O     list: [
O       1.5(float64)
O       [01 ff]({})
O     ]
O     none: {{}}
O   }}
Action Ended
)",
                                 Value(Blob()).TypeName()));
}

TEST_F(ManagerTest, GivesEventsTheirNamesFromAMapInEitherForm) {
  const Object event = {{"TriggerType", "Event"},
                        {"AreaId", "a1"},
                        {"LayerId", "l1"},
                        {"Timestamp", "2024-01-02T03:04:05Z"}};
  const struct {
    std::string_view map;
    std::string_view layer;
  } cases[] = {{R"({"LayerId": {"l1": "Freezer"}})", "Freezer"},
               {"LayerId:\n  l1: Freezer\n", "Freezer"},
               {"", "Unknown"}};
  // Before the map is there, the manager has warned once of its absence.
  const auto warnings = [&] {
    return std::ranges::count_if(engine_.Log().Lines(), [](const std::string& line) {
      return line.find("failed to load idmap") != std::string::npos;
    });
  };
  const auto warned = warnings();
  for (const auto& [map, layer] : cases) {
    engine_.Install("doverin/devices/idmap.json", map);
    engine_.GetManager().ClearCache();
    const Properties values =
        engine_.RunAction("Components: [{Kind: Pass}]", "", {.trigger_values = event})
            .variables.trigger_values;

    EXPECT_EQ(values.Get("LayerName"), layer) << map;
    EXPECT_EQ(values.Get("AreaName"), "Unknown");
    EXPECT_EQ(values.Get("PhysicalDeviceName"), "Unknown");
    EXPECT_TRUE(values.Get("Timestamp").IsTime());
  }
  EXPECT_EQ(warnings(), warned);
}

TEST_F(ManagerTest, ServesComponentsTheirPathsAndSettings) {
  engine_.Install("conf/proxy.conf", "Properties: {HTTPProxyURL: 'proxy.test:3128'}");
  engine_.Install("doverin/actions/Report.acs",
                  "Components: [{Kind: Services}, {Id: named, Kind: Services}, {Kind: Services}]");

  EXPECT_EQ(MUST(RunStored("Report")),
            Value(Object{{"Storage", engine_.DataPath("storage/action/Report/Services-2/token")},
                         {"Confined", engine_.DataPath("sounds/x")},
                         {"Inside", "a"},
                         {"Beside", engine_.DataPath() + "2/a"},
                         {"Agent", "Velmor-HTTPRequest/1.2.3"},
                         {"Proxy", true}}));
}

TEST_F(ManagerTest, AddsUsablePluginsToTheSpecification) {
  engine_.Install("doverin/plugin/acs/a/a.spec", R"({"Components": [{}], "BaseProperties": [1]})");
  engine_.Install("doverin/plugin/acs/a/a.jpg", "img");
  engine_.Install("doverin/plugin/acs/b/b.spec", R"({"Components": [{}, {}]})");
  engine_.Install("doverin/plugin/acs/c/c.spec", R"({"Components": [{"Name": "C"}]})");

  EXPECT_EQ(
      MUST(engine_.GetManager().GetComponentFullSpec()),
      R"({"Version":"4.0","Components":[{"Icon":"data:image/jpeg;base64,aW1n","Kind":"acs#a"},)"
      R"({"Icon":"generic","Kind":"acs#c","Name":"C"}],"BaseProperties":[1]})");
  EXPECT_TRUE(engine_.Log().Has("WARN too many Components in spec: b.spec"));
}

}  // namespace
}  // namespace velmor::action
