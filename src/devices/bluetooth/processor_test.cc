/*
 * Drives the processor with hand-made events and collects what its two handlers receive. Bindings
 * are enabled step by step, so that the same payload is first dropped and then converted for the
 * one kind that its device wants.
 */
#include "devices/bluetooth/processor.h"

#include "support/expect.h"

namespace velmor::ble {
namespace {

constexpr std::string_view kTemperature = "3f1c7a57-5ff8-4f7c-bdbe-3532eeaa8bc6";
constexpr std::string_view kHumidity = "73564ecc-65b2-45ad-b84c-7d77e05f4cdb";

devices::Binding Bound(std::string_view device_id, std::string_view kind_id, bool enabled) {
  return {.device_id = std::string(device_id), .kind_id = std::string(kind_id), .enabled = enabled};
}

class ProcessorTest : public testing::Test {
 protected:
  void Notify(std::string_view device_id, std::string_view link, std::string data) {
    processor_.OnNotify(
        {std::string(device_id), BleData{"SensorTag CC2650", std::string(link), std::move(data)}});
  }

  devices::LinkCounts links_;
  std::vector<std::string> infos_;
  std::vector<devices::ProcessedData> values_;
  // Declared last, since it keeps a reference to links_ and its handlers write to the vectors: it
  // is built after them and destroyed before them.
  DataProcessor processor_{
      links_, [this](const DeviceBasic& record) { infos_.push_back(record.device_id); },
      [this](const devices::ProcessedData& value) { values_.push_back(value); }};
};

TEST_F(ProcessorTest, ConvertsForTheKindsThatAnEnabledBindingOfTheDeviceWants) {
  // The length is given because the data starts with a zero byte, which would end a plain literal.
  // The second word is 0x8000, so the humidity is 32768 / 65536 * 100 = 50.
  const std::string humidity_data("\x00\x60\x00\x80", 4);
  Notify("D", "Humidity", humidity_data);
  EXPECT_TRUE(values_.empty());

  // D wants the humidity; its temperature binding is disabled, though E's is enabled.
  links_.VirtualDeviceEnabled(Bound("D", kHumidity, true));
  links_.VirtualDeviceEnabled(Bound("E", kTemperature, true));
  Notify("D", "Humidity", humidity_data);
  ASSERT_EQ(values_.size(), 1u);
  EXPECT_EQ(values_[0], (devices::ProcessedData{"D", std::string(kHumidity), Value(50.0)}));

  // Links are told apart by their exact names.
  Notify("D", "humidity", humidity_data);
  // This link has an exact match, but D has no binding for its kind.
  Notify("D", "Optical", "\x34\x12");
  EXPECT_EQ(values_.size(), 1u);

  // F has no binding at all, yet its model is still reported.
  processor_.OnNotify({"F", DeviceInfoData{"SensorTag CC2650"}});
  EXPECT_EQ(infos_, std::vector<std::string>{"F"});
}

TEST(ValidatorTest, ListsTheKindsOfAModelsLinkInTheirOrder) {
  const BleValidator validator = ModelValidator();
  EXPECT_EQ(validator.Validate({"SensorTag CC2650", "Humidity", ""}),
            (std::vector<std::string>{std::string(kTemperature), std::string(kHumidity)}));
  // A link without entries in the value table gives an empty list, not an error.
  EXPECT_TRUE(validator.Validate({"SensorTag CC2650", "IrTemperature", ""}).empty());
  EXPECT_EQ(validator.Validate({"TandD TR72A", "Advertising", ""}).size(), 3u);
}

}  // namespace
}  // namespace velmor::ble
