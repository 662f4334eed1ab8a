/*
 * Runs descriptions from real files through loading, listing and event handling with the generic
 * protocol, and tests PickByFields by itself. The first test writes the files before it builds the
 * processor, which takes its descriptions once, in its constructor.
 */
#include "devices/serial/processing/processor.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "devices/serial/processing/generic_protocol.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::serial {
namespace {

using devices::DataKind;
using devices::ProcessedData;
using testing::ElementsAre;

TEST(ProcessorTest, LoadsTheCurrentDescriptionsAndServesTheBoundKinds) {
  const log::CapturedLog log;
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // Every description accepts the same events, so which values come out depends on the links and
  // the output type alone. The doubled braces are fmt's escape for single ones.
  const auto describe = [&folder](std::string_view file, std::string_view id, std::string_view name,
                                  int type) {
    ASSERT_OK(WriteFile(folder.Path(file), fmt::format(R"({{
        "Protocol": "Serial", "DataKind": {{"Id": "{}", "Name": "{}"}},
        "DataPackageSpec": {{"Validations": [{{"Field": "Name", "Value": "Barcode"}}],
                             "Output": {{"Type": {}}}}}}})",
                                                       id, name, type)));
  };
  // The next file describes the same kind and comes later, so its name "b" and its type 2 (text)
  // win.
  describe("1.sdd", "text", "replaced", 6);
  describe("2.SDD", "text", "b", 2);
  describe("3.sdd", "number", "A", 3);
  describe("4.sdd", "other", "a", 2);
  // This file has no id and the next two are retired, their names being compared without regard to
  // case; none of the three yields a kind.
  describe("5.sdd", "", "nameless", 2);
  describe("6-OLD.sdd", "old", "old", 2);
  describe("Velmor-Laser.sdd", "laser", "laser", 2);
  ASSERT_OK(WriteFile(folder.Path("0.sdd"), "{"));

  devices::LinkCounts links;
  links.VirtualDeviceEnabled({.device_id = "scanner", .kind_id = "text"});
  links.VirtualDeviceEnabled({.device_id = "scanner", .kind_id = "number"});
  // The kind "other" accepts barcodes too, but is linked to another device, so "scanner" must not
  // produce it.
  links.VirtualDeviceEnabled({.device_id = "second scanner", .kind_id = "other"});
  std::vector<Protocol> protocols;
  protocols.push_back(GenericProtocol());
  std::vector<ProcessedData> values;
  DataProcessor processor(LoadSddFiles(folder.Path()), std::move(protocols), links,
                          [&values](const ProcessedData& value) { values.push_back(value); });

  EXPECT_TRUE(log.Has("ERROR Data Processor - Failed to parse sdd file: " + folder.Path("0.sdd")));
  EXPECT_THAT(processor.DataKinds(), ElementsAre(testing::Field(&DataKind::name, "A"),
                                                 testing::Field(&DataKind::name, "a"),
                                                 testing::Field(&DataKind::name, "b")));

  // The field matches "Barcode" in spite of its case. Both linked kinds get a value, "number"
  // before "text", because kinds are served in the order of their ids.
  processor.OnNotify({"scanner", "", GenericData{"BARCODE", "42"}});
  // "4x" has no integer form, so only the text kind yields a value.
  processor.OnNotify({"scanner", "", GenericData{"Barcode", "4x"}});
  processor.OnNotify({"scanner", "", GenericData{"GPS", "1"}});
  processor.OnNotify({"stranger", "", GenericData{"Barcode", "2"}});
  EXPECT_THAT(values, ElementsAre(ProcessedData{"scanner", "number", 42},
                                  ProcessedData{"scanner", "text", "42"},
                                  ProcessedData{"scanner", "text", "4x"}));
}

TEST(ProcessorTest, PicksTheFieldsThatTheOutputNames) {
  const Value all = Object{{"t", 21.5}, {"h", 40}, {"p", 1000}};
  // "t=>temp,absent" names two fields and finds one, so the whole table returns; "t=>temp" names
  // one and gives the bare 21.5.
  const struct {
    std::string returned;
    std::optional<Value> picked;
  } cases[] = {{"t=>temp,h", Object{{"temp", 21.5}, {"h", 40}}},
               {"t=>temp,absent", all},
               {"", all},
               {"t=>temp", 21.5},
               {"absent", std::nullopt}};
  for (const auto& [returned, picked] : cases) {
    EXPECT_EQ(PickByFields(all, {.output = {.returned = returned}}), picked) << returned;
  }
}

}  // namespace
}  // namespace velmor::serial
