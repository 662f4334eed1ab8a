#include "devices/bluetooth/device.h"

#include "devices/bluetooth/central_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::ble {
namespace {

const Model& Cc2650() { return *FindModel("SensorTag CC2650"); }
const LinkTable& Link(std::string_view name) {
  for (const LinkTable& table : Cc2650().links) {
    if (table.name == name) return table;
  }
  throw std::invalid_argument("no such link");
}

struct Recorder final : EventObserver {
  void OnNotify(const Event& event) override { events.push_back(event); }
  std::vector<Event> events;
};

class DeviceTest : public testing::Test {
 protected:
  // A link over fresh characteristics, which `data` and `config` describe.
  void AddLink(std::string_view name, bool with_config = true) {
    states_[std::string(name)] = {std::make_shared<CharacteristicState>(),
                                  std::make_shared<CharacteristicState>()};
    auto& [data, config] = states_[std::string(name)];
    device_.AddDataLink(std::make_unique<DataLink>(
        device_, Link(name), std::make_unique<FakeCharacteristic>("D", data),
        with_config ? std::make_unique<FakeCharacteristic>("C", config) : nullptr));
  }

  log::CapturedLog log_;
  BleDevice device_{Cc2650(), {"aa:bb:cc:dd:ee:ff", "SensorTag", {}}, nullptr};
  std::map<std::string,
           std::pair<std::shared_ptr<CharacteristicState>, std::shared_ptr<CharacteristicState>>>
      states_;
};

TEST_F(DeviceTest, LinkingSubscribesAndSwitchesOnOnceAndUnlinkingUndoesBoth) {
  AddLink("Movement");
  auto& [data, config] = states_["Movement"];
  Recorder recorder;
  device_.Register(&recorder);
  ASSERT_EQ(recorder.events.size(), 1u);  // The model, for the stored record.
  EXPECT_EQ(std::get<DeviceInfoData>(recorder.events[0].payload).model, "SensorTag CC2650");
  EXPECT_EQ(device_.DeviceId(), "AA:BB:CC:DD:EE:FF");

  MUST(device_.Enable());
  EXPECT_EQ(config->writes, std::vector<std::string>{"\x7F\x01"});
  // A second Enable, as every change of a binding brings, keeps the one subscription.
  EXPECT_TRUE(device_.Enable().Is(kErrAlreadySubscribed));
  EXPECT_EQ(data->subscriptions, 1);
  EXPECT_EQ(config->writes.size(), 1u);

  data->handler("\x01\x02");
  ASSERT_EQ(recorder.events.size(), 2u);
  const auto& payload = std::get<BleData>(recorder.events[1].payload);
  EXPECT_EQ(payload.link, "Movement");
  EXPECT_EQ(payload.data, "\x01\x02");

  MUST(device_.Disable());
  EXPECT_EQ(data->subscriptions, 0);
  EXPECT_EQ(config->writes.back(), std::string("\0\0", 2));
  // Unlinked already: nothing more is written.
  EXPECT_TRUE(device_.Disable().Is(kErrNotSubscribed));
  EXPECT_EQ(config->writes.size(), 2u);
}

TEST_F(DeviceTest, EveryLinkIsTriedAndTheFirstFailureReported) {
  AddLink("Humidity");
  AddLink("Optical");
  states_["Humidity"].first->refuse = true;
  const Status enabled = device_.Enable();
  EXPECT_FALSE(enabled);
  EXPECT_EQ(states_["Optical"].first->subscriptions, 1);
  EXPECT_EQ(states_["Optical"].second->writes, std::vector<std::string>{"\x01"});
}

TEST_F(DeviceTest, ALinkWithoutItsCharacteristicFailsWithoutTouchingTheCentral) {
  device_.AddDataLink(std::make_unique<DataLink>(device_, Link("Optical"), nullptr, nullptr));
  EXPECT_FALSE(device_.Enable());
  EXPECT_FALSE(device_.Disable());
}

TEST(AdvertisingLinkTest, TakesOnlyItsDevicesDataOfItsCompanyAndRegistersOnce) {
  AdvertisingDataHandler advertisements;
  BleDevice logger(*FindModel("TandD TR71A"), {"11:22:33:44:55:66", "TR71A", {}}, nullptr);
  logger.AddDataLink(std::make_unique<DataLink>(logger, kAdvertisingLink, advertisements));
  Recorder recorder;
  logger.Register(&recorder);
  recorder.events.clear();

  MUST(logger.Enable());
  MUST(logger.Enable());
  advertisements.DistributeAdvertisingData({"11:22:33:44:55:66", {{kTandDCompany, "data"}}});
  advertisements.DistributeAdvertisingData({"11:22:33:44:55:67", {{kTandDCompany, "other"}}});
  advertisements.DistributeAdvertisingData({"11:22:33:44:55:66", {{76, "apple"}}});
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(std::get<BleData>(recorder.events[0].payload).data, "data");

  MUST(logger.Disable());
  advertisements.DistributeAdvertisingData({"11:22:33:44:55:66", {{kTandDCompany, "late"}}});
  EXPECT_EQ(recorder.events.size(), 1u);
  EXPECT_FALSE(advertisements.UnregisterAdvertisingHandler(0));
}

TEST(BleComponentTest, DevicesTakeTheStoredRecordOfTheirId) {
  BleComponent devices;
  auto logger = std::make_shared<BleDevice>(*FindModel("TandD TR71A"),
                                            ScanResult{"11:22:33:44:55:66"}, nullptr);
  devices.AddBleDevice("key", logger);
  EXPECT_EQ(devices.GetBleDevice("11:22:33:44:55:66"), logger);
  EXPECT_EQ(logger->GetDeviceBasic().name, "");

  devices.SetDeviceBasics({{.id = 3, .device_id = "11:22:33:44:55:66", .name = "hall"}});
  EXPECT_EQ(logger->GetDeviceBasic().name, "hall");
  devices.RemoveBleDevice("key");
  EXPECT_EQ(devices.GetBleDevice("11:22:33:44:55:66"), nullptr);
}

}  // namespace
}  // namespace velmor::ble
