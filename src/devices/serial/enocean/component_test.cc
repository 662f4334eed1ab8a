#include "devices/serial/enocean/component.h"

#include <gmock/gmock.h>

#include <atomic>

#include "base/bytes.h"
#include "base/crc.h"
#include "devices/serial/enocean/models.h"
#include "devices/serial/family/event_testing.h"
#include "devices/serial/port/core_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::enocean {
namespace {

using testing::ElementsAre;

constexpr char kSensor[] = "00-00-0A-0B-0C-0D";

std::string Packet(uint8_t type, std::string_view dump) {
  const std::string data = BytesFromDump(dump);
  const std::string header =
      ByteWriter(ByteOrder::kBig).Uint(data.size(), 2).Uint8(0).Uint8(type).Take();
  return ByteWriter(ByteOrder::kBig)
      .Uint8(0x55)
      .Bytes(header)
      .Uint8(kCrc8(header))
      .Bytes(data)
      .Uint8(kCrc8(data))
      .Take();
}

const std::string kVersion = Packet(2, "00 00000000 00000000 01802A3F" + std::string(40, '0'));
const std::string kTeachIn = Packet(1, "A5 08280B80 0A0B0C0D 00");
const std::string kData = Packet(1, "A5 00008008 0A0B0C0D 00");

class ComponentTest : public testing::Test {
 protected:
  // A dongle that answers its first request, the one for its version, and no other.
  serial::FakeCore& Plug(const std::string& version = kVersion) {
    auto core = std::make_unique<serial::FakeCore>();
    serial::FakeCore& port = *core;
    port.SetDevice([&port, version](std::string_view written) {
      if (ByteAt(written, 4) == 5) port.Deliver(version);
      return Status();
    });

    serial::DeviceEntry entry;
    entry.id = "ttyUSB0";
    component_.AddDataEventObserver(events_);
    EXPECT_OK(component_.AddEnOceanDongle({}, entry, std::move(core)));
    return port;
  }

  std::vector<std::string> TakeTypes() {
    std::vector<std::string> types;
    for (const serial::Event& event : events_.Take()) types.emplace_back(event.Type());
    return types;
  }

  void StoreSensor(std::vector<serial::DeviceProperty> properties = {{"EEP Number", "A5-02-05"}},
                   std::string model = "Velmor Temperature") {
    component_.SetDeviceBasics({{.device_id = kSensor,
                                 .model_name = std::move(model),
                                 .properties = std::move(properties)},
                                {.device_id = "ttyUSB1", .model_name = "Barcode"}});
    component_.ReloadInfos();
  }

  log::CapturedLog log_;
  serial::EventRecorder events_;
  Component component_{Clock::System()};
};

TEST_F(ComponentTest, ASensorReportsOnceItsTeachInHasComeBackFromTheStore) {
  serial::FakeCore& port = Plug();
  port.Deliver(kData);
  EXPECT_THAT(TakeTypes(), ElementsAre("DeviceAlive"));

  port.Deliver(kTeachIn + kData);
  const std::vector<serial::Event> events = events_.Take();
  ASSERT_EQ(events.size(), 4);
  EXPECT_EQ(events[0].device_id, "01-80-2A-3F");
  EXPECT_EQ(events[0].node_id, kSensor);
  EXPECT_EQ(std::get<serial::DeviceInfoData>(events[0].payload).model, "Velmor Temperature");
  const auto& properties = std::get<serial::DevicePropertyData>(events[1].payload).properties;
  EXPECT_THAT(properties, ElementsAre(serial::DeviceProperty{
                              .name = "EEP Number", .value = "A5-02-05", .hidden = true}));
  EXPECT_TRUE(component_.GetAvailableDevices().empty());

  StoreSensor(properties);
  port.Deliver(kData);
  EXPECT_THAT(TakeTypes(), ElementsAre("EnOcean", "DeviceAlive"));
}

TEST_F(ComponentTest, ANewDongleKnowsTheStoredSensors) {
  StoreSensor();
  serial::FakeCore& port = Plug();

  const auto devices = component_.GetAvailableDevices();
  ASSERT_EQ(devices.size(), 1);
  EXPECT_THAT(*devices[0]->GetSupportedKindIds(),
              ElementsAre("7572054d-f875-46e9-8b8e-5ae05dc624a3"));

  // The first profile property decides, and one that is of no use changes nothing.
  StoreSensor({{"EEP Number", "A5-99-99"}, {"GP String", "AGZGGdgTwQ=="}});
  port.Deliver(kData);
  EXPECT_EQ(std::get<serial::EnOceanData>(events_.Take().at(0).payload).profile, "A5-02-05");
}

TEST_F(ComponentTest, ASensorTaughtInAgainWithAProfileOfTheOtherFamilyIsDecodedWithTheNewOne) {
  serial::FakeCore& port = Plug();
  // Its record keeps the property of its first teach-in beside that of the second.
  const std::vector<serial::DeviceProperty> both = {{"EEP Number", "A5-02-05"},
                                                    {"GP String", "AGZGGdgTwUYZ2BPB"}};
  for (const auto& [model, profile] :
       {std::pair{"Watty Temperature", "Temperature+Temperature"},
        std::pair{"EnOcean GP Temperature+Temperature", "Temperature+Temperature"},
        std::pair{"Velmor Temperature", "A5-02-05"}, std::pair{"EnOcean EEP A5-02-05", "A5-02-05"},
        std::pair{"Some sensor", "A5-02-05"}}) {
    StoreSensor(both, model);
    port.Deliver(kData);
    EXPECT_EQ(std::get<serial::EnOceanData>(events_.Take().at(0).payload).profile, profile)
        << model;
  }
}

TEST_F(ComponentTest, ASensorHeardWhileTheDongleStartsIsNotDetectedAgain) {
  class Counter final : public DeviceHandler {
   public:
    void EnOceanDeviceAdded(Device& /*device*/) override { ++added; }
    void EnOceanDongleAdded(Dongle& /*dongle*/) override {}
    void EnOceanDongleRemoved(Dongle& /*dongle*/) override {}

    std::atomic<int> added = 0;
  } handler;

  StoreSensor();
  component_.SetDeviceHandler(&handler);
  Plug(kData + kVersion);
  component_.Clear();

  EXPECT_THAT(TakeTypes(), ElementsAre("EnOcean", "DeviceAlive"));
  EXPECT_EQ(handler.added, 1);
}

TEST_F(ComponentTest, AGenericTeachInIsAnsweredWithoutHoldingUpTheReception) {
  serial::FakeCore& port = Plug();
  port.Deliver(Packet(10, "2F 05 0A0B0C0D 0CC5 EE"));
  EXPECT_THAT(TakeTypes(), ElementsAre());
  port.Deliver(Packet(10, "2F 03 0A0B0C0D 40 0007 B0 0CC5 4619 EE") +
               Packet(10, "2F 03 0A0B0C0D 41 D813C1 EE"));
  EXPECT_THAT(TakeTypes(), ElementsAre("DeviceInfo", "DeviceProperty", "DeviceAlive"));

  ASSERT_TRUE(Eventually([&port] { return port.Written().size() == 3; }));
  EXPECT_THAT(DumpBytes(port.Written()[2]),
              testing::StartsWith("55 00 0C 02 0A E6 4F 06 01 80 2A 3F 0A 0B 0C 0D FF E8 03 FF"));
}

TEST_F(ComponentTest, OnlySoManySendersAreKept) {
  serial::FakeCore& port = Plug();
  port.Deliver(kData);
  // Plain telegrams, each behind a teach-in that gives no profile.
  std::string telegrams;
  for (size_t sender = 1; sender <= Dongle::kMaxSenders + 10; ++sender) {
    telegrams += Packet(1, fmt::format("D4 A0 {:08X} 00", 0x06000000 + sender));
    telegrams += Packet(1, fmt::format("A5 00 00 80 08 {:08X} 00", 0x06000000 + sender));
  }
  port.Deliver(telegrams);
  EXPECT_EQ(TakeTypes().size(), Dongle::kMaxSenders);
  EXPECT_TRUE(log_.Has("1024 senders are known, others are left out"));

  // A new sender is left out even when it teaches in; one that is known is heard, and may.
  port.Deliver(Packet(1, "A5 08280B80 09000001 00"));
  EXPECT_THAT(TakeTypes(), ElementsAre());
  port.Deliver(kData + kTeachIn);
  EXPECT_THAT(TakeTypes(),
              ElementsAre("DeviceAlive", "DeviceInfo", "DeviceProperty", "DeviceAlive"));
}

TEST_F(ComponentTest, ADongleWithoutAChipIdGoesByItsPort) {
  serial::FakeCore& port = Plug(Packet(2, "02"));
  EXPECT_TRUE(log_.Has("EnOcean Receiver - failed to fetch chip id - Not supported"));

  port.Deliver(kData);
  EXPECT_EQ(events_.Take().at(0).device_id, "ttyUSB0");
}

TEST_F(ComponentTest, TheDongleReadsEveryPacketAfterNoiseAndLogsTheErrorsOfItsPort) {
  serial::FakeCore& port = Plug();
  port.Report(Error("device reports readiness to read but returned no data"));
  EXPECT_TRUE(log_.Has("EnOcean Receiver - Received error: device reports readiness"));

  int taken = 0;
  const auto count_taken = [this, &taken] {
    for (const serial::Event& event : events_.Take()) {
      taken += event.node_id == kSensor && event.Type() == "DeviceAlive";
    }
    return taken;
  };
  const serial::NoiseTrial trial{.frame =
                                     [](std::mt19937& random, std::string_view body) {
                                       constexpr uint8_t kTypes[] = {1, 2, 4, 10, 0x33};
                                       return Packet(kTypes[random() % std::size(kTypes)],
                                                     DumpBytes(body));
                                     },
                                 .good_frame = kData,
                                 .taken = count_taken,
                                 .rounds = 1000};
  EXPECT_EQ(serial::FirstRoundThatHeldUpAGoodFrame(port, trial), std::nullopt);
  EXPECT_LE(serial::GoodFramesLostInNoise(port, trial), 10);
}

TEST_F(ComponentTest, AHeaderThatLiesAboutItsLengthHoldsUpNothing) {
  serial::FakeCore& port = Plug();
  const std::string header = ByteWriter(ByteOrder::kBig).Uint16(0xFFFF).Uint8(0).Uint8(1).Take();
  const std::string lie = "\x55" + header + static_cast<char>(kCrc8(header));
  port.Deliver(kData + lie + kData.substr(0, 3));
  for (int count = 0; count < 3; ++count) port.Deliver(kData.substr(3) + kData.substr(0, 3));
  EXPECT_EQ(TakeTypes().size(), 4);
}

TEST_F(ComponentTest, ClearingDoesNotBlockAReadLoopThatReloadsTheRecords) {
  class Reloader final : public serial::EventObserver {
   public:
    explicit Reloader(Component& component) : component_(component) {}
    bool ShouldNotify(std::string_view /*type*/) const override { return true; }
    void OnNotify(const serial::Event& /*event*/) override {
      entered = true;
      reloaded = Eventually([this] { return component_.GetAvailableDevices().empty(); });
    }

    std::atomic<bool> entered = false;
    std::atomic<bool> reloaded = false;

   private:
    Component& component_;
  } observer(component_);

  StoreSensor({});
  component_.AddDataEventObserver(observer);
  serial::FakeCore& port = Plug();
  TaskGroup read_loop;
  ASSERT_OK(read_loop.Spawn([&port](const Context&) { port.Deliver(kData); }));
  ASSERT_TRUE(Eventually([&observer] { return observer.entered.load(); }));

  component_.Clear();
  EXPECT_TRUE(observer.reloaded);
}

TEST(ModelsTest, AGenericProfileIsAProductOnlyFromItsMaker) {
  gp::Profile profile = MUST(gp::Deserialize("AGZGGdgTwUYZ2BPB"));
  EXPECT_EQ(ModelName(profile), "Watty Temperature");
  profile.manufacturer_id = 0x00B;
  EXPECT_EQ(ModelName(profile), "EnOcean GP Temperature+Temperature");

  EXPECT_TRUE(IsModelRecognised("Watty MWS-01"));
  EXPECT_EQ(KindIdsOfModel("Watty MWS-01"), std::nullopt);
}

}  // namespace
}  // namespace velmor::enocean
