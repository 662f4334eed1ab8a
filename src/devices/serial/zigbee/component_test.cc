/*
 * Plugs a dongle into the component through the shared fixture, raises the events that a module
 * would, and checks what the handler hears and what the devices then show. The fixture class is
 * itself the handler, so the order of its notices is the order of the callbacks. Time comes from
 * the fixture's clock, which the tests move by hand.
 */
#include "base/bytes.h"
#include "base/task.h"
#include "devices/serial/zigbee/component_testing.h"
#include "support/expect.h"

namespace velmor::zigbee {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Does what the application does: it enables a device that is added, which it looks up anew.
class ComponentTest : public ZigbeeFixture, private DeviceHandler {
 protected:
  ComponentTest() { component_.SetDeviceHandler(this); }
  // The component belongs to the base class and outlives this part of the object. Clearing it here
  // ends the callbacks while the handler and notices_ still exist.
  ~ComponentTest() override { component_.Clear(); }

  void Store(std::string model) {
    component_.SetDeviceBasics({{1, kNode.String(), std::move(model), "porch"}});
  }

  // Call it only once a dongle is plugged in. GetDongle() reloads the stored records, so a model
  // given to Store() shows in the next Node() without a further step.
  std::shared_ptr<Device> Node() const {
    return component_.GetDongle(kCoordinator.String())->GetJoinedDevice(kNode.String());
  }

  std::vector<std::string> notices_;

 private:
  void ZigbeeDeviceAdded(Device& device) override {
    notices_.push_back("added " + device.GetModel());
    // Calls back into the component from inside its own callback, which would hang if the
    // component held a lock that this call needs.
    component_.GetDongles();
    EXPECT_OK(device.Enable({}));
  }
  void ZigbeeDeviceRemoved(Device& device) override {
    notices_.push_back("removed " + device.GetName());
  }
  void ZigbeeDongleAdded(Dongle& /*dongle*/) override { notices_.emplace_back("dongle added"); }
  void ZigbeeDongleRemoved(Dongle& /*dongle*/) override { notices_.emplace_back("dongle removed"); }
};

TEST_F(ComponentTest, AnnouncesWhatComesAndGoes) {
  Store("lumi.plug");
  Plug();
  EXPECT_EQ(component_.GetDongle("ttyUSB0"), nullptr);
  // The device leaves before its dongle does, so its notice must come first.
  Raise(&EventHandler::DeviceLeft, kNode);

  EXPECT_FALSE(component_.HasHungUp("ttyUSB0"));
  core_.HangUp();
  EXPECT_TRUE(component_.HasHungUp("ttyUSB0"));

  // No dongle has this port, so it must add no notice: the list below has a single "dongle
  // removed".
  component_.Remove("ttyUSB1");
  component_.Remove("ttyUSB0");
  EXPECT_FALSE(core_.IsRunning());
  EXPECT_THAT(notices_,
              ElementsAre("dongle added", "added lumi.plug", "removed porch", "dongle removed"));
}

TEST_F(ComponentTest, ADeviceTakesItsHintsFromItsStoredModel) {
  Plug();
  EXPECT_EQ(Node()->GetName(), "Zigbee Device");
  EXPECT_EQ(Node()->GetSupportedKindIds(), std::nullopt);

  Store("TRADFRI control outlet");
  EXPECT_EQ(Node()->GetBasePropertyCategory(), "AqaraSmartPlug");
  // An empty list is another answer than the nullopt above, which stands for a device without a
  // stored record.
  EXPECT_EQ(Node()->GetSupportedKindIds(), std::vector<std::string>());

  Store("LUMI.WEATHER");
  EXPECT_EQ(Node()->GetBasePropertyCategory(), "");
  Store("");
  EXPECT_EQ(Node()->GetModel(), "Not recognized");
  EXPECT_EQ(Node()->GetSupportedKindIds()->size(), 5U);
  EXPECT_THAT(Node()->GetActions(), IsEmpty());
}

TEST_F(ComponentTest, ADistanceSensorMeasuresAtTheEntrysIntervalUntilItLeaves) {
  Store("Velmor Laser");
  // The fraction is cut off, so advancing the clock by 2 seconds is enough for one measurement.
  Plug(Object{{"VelmorDistanceInterval", 2.9}});
  // Keeps the device alive after it has left, so the silence at the end comes from its leaving and
  // not from its destruction.
  const std::shared_ptr<Device> held = Node();
  events_.Take();
  // Waits until the sleepers are on the clock. Advancing earlier could pass before the sensor's
  // wait has begun, and no measurement would follow.
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  clock_.Advance(2s);
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  EXPECT_THAT(module_.TakeCalls(), ElementsAre("SendUserData 7 80 06 02 78"));

  const std::string measured = BytesFromDump("80 06 82 31 2E 32 33 34 35 CB");
  module_.DeliverUserData(kNode, measured);
  const serial::Event event = events_.Take().at(0);
  EXPECT_EQ(event.From(), kNode.String());
  EXPECT_EQ(std::get<serial::GenericData>(event.payload).name, "VelmorDistance");

  Raise(&EventHandler::DeviceLeft, kNode);
  clock_.Advance(2s);
  EXPECT_FALSE(module_.DeliverUserData(kNode, measured));
  EXPECT_THAT(module_.TakeCalls(), IsEmpty());
}

TEST_F(ComponentTest, ADistanceIntervalWrittenAsAWholeNumberHolds) {
  Store("Velmor Laser");
  // An integer must work like the 2.9 above, which is read as a double: both give 2 seconds.
  Plug(Object{{"VelmorDistanceInterval", 2}});
  events_.Take();
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  clock_.Advance(2s);
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  EXPECT_THAT(module_.TakeCalls(), ElementsAre("SendUserData 7 80 06 02 78"));
}

TEST_F(ComponentTest, ClearsWhileTheReadLoopAddsDevices) {
  Plug();
  TaskGroup read_loop;
  std::atomic<uint64_t> next = 100;
  ASSERT_OK(read_loop.Spawn([this, &next](const Context& context) {
    while (!context.Done()) {
      Raise(&EventHandler::DeviceInfoReceived, DeviceInfo{.device_id = {next++}});
      context.Sleep(1ms).Ignore();
    }
  }));
  // The count starts at 100, so by now the loop has taken at least eleven ids and Clear() really
  // does run against additions.
  ASSERT_TRUE(Eventually([&next] { return next > 110; }));

  component_.Clear();
  EXPECT_THAT(component_.GetDongles(), IsEmpty());
  EXPECT_FALSE(core_.IsRunning());
}

// Does what the application's records do with a model that a dongle reports: they push every
// stored record back into the component, from the port's read loop.
class ModelStore : public serial::EventObserver {
 public:
  explicit ModelStore(Component& component) : component_(component) {}

  // Other events are of no use here, and OnNotify() relies on this: std::get throws for a payload
  // of another type.
  bool ShouldNotify(std::string_view type) const override {
    return type == serial::DeviceInfoData::kType;
  }
  void OnNotify(const serial::Event& event) override {
    const std::string& model = std::get<serial::DeviceInfoData>(event.payload).model;
    // Both calls enter the component again while it is still giving out the event, so it must not
    // hold a lock that they take.
    component_.SetDeviceBasics({{1, event.From(), model, "porch"}});
    component_.ReloadInfos();
  }

 private:
  Component& component_;
};

// The thread sanitizer also checks that the component takes its locks in one order.
TEST_F(ComponentTest, AModelThatADongleReportsReachesItsDevice) {
  ModelStore store(component_);
  component_.AddDataEventObserver(store);
  Plug();

  const AttributeReport model{kAttributeModelIdentifier, kTypeCharacterString, "lumi.plug"};
  // The report becomes an event with the model, the store writes that into the records, and the
  // reload brings it to the device.
  Raise(&EventHandler::OnReceiveReport, StatusReport{kNode, 1, kClusterBasic, {model}});
  EXPECT_EQ(Node()->GetModel(), "lumi.plug");
  EXPECT_EQ(Node()->GetBasePropertyCategory(), "AqaraSmartPlug");
}

TEST_F(ComponentTest, KeepsNothingOfAPortThatDoesNotOpen) {
  serial::DeviceEntry entry;
  entry.port = "/nonexistent/ttyUSB0";
  // Goes through Add() with a real port, so that opening it fails. Neither an added nor a removed
  // notice may come of it.
  EXPECT_THAT(ErrorText(component_.Add({}, entry)), testing::StartsWith("open serial port"));
  EXPECT_THAT(component_.GetDongles(), IsEmpty());
  EXPECT_THAT(notices_, IsEmpty());
}

}  // namespace
}  // namespace velmor::zigbee
