/*
 * Checks the model tables with sample payloads, advertised names and UUIDs. The converter cases
 * hand value names straight to a model's converter, so they do not depend on the value tables,
 * whose lookups are tested at the end. FindModel needs a model's exact name, while the two lookups
 * by advertised name search for parts of it in any case.
 */
#include "devices/bluetooth/models/models.h"

#include "base/bytes.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::ble {
namespace {

// The model must be an exact name from Models(), since FindModel gives null for another and the
// result is used at once.
std::optional<Value> Convert(std::string_view model, std::string_view link, std::string_view dump,
                             std::string_view names) {
  return FindModel(model)->convert(link, BytesFromDump(dump), names);
}

TEST(ConvertersTest, GiveTheValuesOfTheNamedFields) {
  // Words in the dumps are little-endian. For Optical, 3412 is 0x1234: exponent 1 and mantissa
  // 0x234 = 564, so 564 * 0.01 * 2 = 11.28. For Humidity, 0060 is 0x6000: 24576 / 65536 * 165 - 40
  // = 21.875, expected as 21.88.
  const struct {
    std::string_view model, link, dump, names;
    // A comma list gives an object of the names found, even if only one is: in "eTVOC, eCO2" the
    // space loses the second. Null means no value, as for an empty list or a Movement payload of
    // 17 bytes; 18 are enough and a 19th changes nothing. For the loggers 1000 is zero, so E703 =
    // 999 gives -0.1, but EEEE gives -1000.0 instead of a scaled reading.
    std::optional<Value> expected;
  } cases[] = {
      {"SensorTag CC2650", "Optical", "FFFF", "LightIntensity", 1341849.6},
      {"SensorTag CC2650", "optical", "3412", "LightIntensity", 11.28},
      {"SensorTag CC2650", "Humidity", "0000 FFFF", "Temperature", -40.0},
      {"SensorTag CC2650", "Humidity", "0000 FFFF", "Humidity", 100.0},
      {"SensorTag CC2650", "Humidity", "0060 0000", "Temperature", 21.88},
      {"SensorTag CC2650", "Humidity", "FFFF 0000", "Temperature", 125.0},
      {"SensorTag CC2650", "Barometric", "C40900 8C8601", "Temperature,Pressure",
       Object{{"Temperature", 25.0}, {"Pressure", 999.8}}},
      {"SensorTag CC2650", "Movement", "0080 0000 0000 0020 00F0 0000 0500 0000 0000",
       "RotationX,AccelerationX,AccelerationY,MagnetismX",
       Object{{"RotationX", -250.14},
              {"AccelerationX", 1.0},
              {"AccelerationY", -0.5},
              {"MagnetismX", 5.0}}},
      {"SensorTag CC2650", "Movement", "0080 0000 0000 0020 00F0 0000 0500 0000 00", "RotationX",
       std::nullopt},
      {"SensorTag CC2650", "Movement", "0080 0000 0000 0020 00F0 0000 0500 0000 0000 99",
       "RotationX", -250.14},
      {"SensorTag CC2650", "IrTemperature", "0000 0000", "Temperature", std::nullopt},
      {"Omron 2JCIE-BU01", "Sensing", "01 C409 1027 2C01 A0770F00 7017 0500 9001", "eTVOC,eCO2",
       Object{{"eTVOC", 5}, {"eCO2", 400}}},
      {"Omron 2JCIE-BU01", "Sensing", "01 C409 1027 2C01 A0770F00 7017 0500 9001", "eTVOC, eCO2",
       Object{{"eTVOC", 5}}},
      {"Omron 2JCIE-BU01", "Sensing", "01 C409 1027 2C01 A0770F00 7017 0500 9001", "",
       std::nullopt},
      {"Omron 2JCIE-BU01", "Calculation", "01 581B F6FF 03 1E00 FFFF B80B 0A00 ECFF 4826",
       "VibrationInfo", "none"},
      {"Omron 2JCIE-BL01", "Sensing", "07 C409 1027 2C01 5A00 8E27 7017", "Pressure,UV,Light",
       Object{{"Pressure", 1012.6}, {"UV", 0.9}}},
      {"TandD TR71A", "Advertising", "AB123A00 00 01 00 05 E803 EEEE 0000 0000", "Ch1", 0.0},
      {"TandD TR71A", "Advertising", "AB123A00 00 01 00 05 E703 EEEE 0000 0000", "Ch2", -1000.0},
      {"TandD TR71A", "Advertising", "AB123A00 00 01 00 0D E703 0000 0000 0000", "Tr7aData",
       Object{{"Model", "TR71A"},
              {"SerialNumber", "3A12AB"},
              {"Ch1", -0.1},
              {"Ch2", -100.0},
              {"BatteryLevel", 5.0}}},
      {"TandD TR72A", "Advertising", "AB124000 00 01 00 0D E703 0000 0000 0000", "Tr7aData",
       Object{{"Model", ""},
              {"SerialNumber", "4012AB"},
              {"Ch1", -0.1},
              {"Ch2", -100.0},
              {"BatteryLevel", 5.0}}},
  };
  for (const auto& [model, link, dump, names, expected] : cases) {
    // The label leaves out the dump, so the two cases for RotationX alone look the same in it; the
    // one expecting null is the short payload.
    EXPECT_EQ(Convert(model, link, dump, names), expected) << model << " " << link << " " << names;
  }
}

TEST(ModelsTest, AreRecognisedByTheFirstNameTheyContain) {
  // Order decides between models of one mode: "my sensortag env" fits the CC2650 and the
  // 2JCIE-BL01, and the CC2650 comes first in Models(). The modes are searched separately, so
  // "TR71A_env" finds a model in each.
  const struct {
    std::string_view local_name, connected, advertising;
  } cases[] = {
      {"CC2650 SensorTag", "SensorTag CC2650", ""},
      {"my sensortag env", "SensorTag CC2650", ""},
      {"EnvSensor-RBT", "Omron 2JCIE-BL01", ""},
      {"Rbt-BU01", "Omron 2JCIE-BU01", ""},
      {"TR71A_env", "Omron 2JCIE-BL01", "TandD TR71A"},
      {"xTR75Ax", "", "TandD TR75A"},
      {"TR7", "", ""},
  };
  for (const auto& [local_name, connected, advertising] : cases) {
    const Model* by_connection = ConnectedModelFor(local_name);
    const Model* by_advertising = AdvertisingModelFor(local_name);
    // An empty name in the table stands for a null model.
    EXPECT_EQ(by_connection ? by_connection->name : "", connected) << local_name;
    EXPECT_EQ(by_advertising ? by_advertising->name : "", advertising) << local_name;
  }
}

TEST(ModelsTest, NameTheirUuidsKindsAndValues) {
  const Model& cc2650 = *FindModel("SensorTag CC2650");
  EXPECT_EQ(cc2650.info->CharUuid("Barometric Pressure", "Period"),
            "F000AA44-0451-4000-B000-000000000000");
  EXPECT_EQ(cc2650.info->ServUuid("Movement"), "F000AA80-0451-4000-B000-000000000000");
  EXPECT_EQ(cc2650.info->CharUuid("Movement", "Nothing"), "");
  EXPECT_EQ(FindModel("Omron 2JCIE-BU01")->info->CharUuid("Latest Data", "Latest sensing data"),
            "AB705012-0A3A-11E8-BA89-0ED5F89F718B");
  EXPECT_EQ(cc2650.ValueNames("Humidity", "73564ecc-65b2-45ad-b84c-7d77e05f4cdb"), "Humidity");
  // ValueNames matches the link's case exactly, though the converter above also takes "optical".
  EXPECT_EQ(cc2650.ValueNames("humidity", "73564ecc-65b2-45ad-b84c-7d77e05f4cdb"), "");

  const std::vector<devices::DataKind> kinds = SupportedDataKinds();
  // Three loggers with three kinds each follow the other models, 28 in all. The running sums give
  // the indexes below: 5 starts the second model and 5 + 8 = 13 the third.
  ASSERT_EQ(kinds.size(), 5 + 8 + 6 + 3 * 3);
  EXPECT_EQ(kinds[5].name, "Temperature-2JCIEBU01-BLE");
  EXPECT_EQ(kinds[13].name, "Temperature-2JCIEBL01");
  EXPECT_EQ(MUST(json::Encode(kinds[0])),
            R"({"Id":"3f1c7a57-5ff8-4f7c-bdbe-3532eeaa8bc6","Name":"Temperature-CC2650",)"
            R"("DisplayName":[{"Lang":"Default","Value":"Temperature-CC2650"}],"DeviceType":"BLE",)"
            R"("Category":"Temperature","DataPoint":{"Name":"Temperature","Type":"float"}})");
}

}  // namespace
}  // namespace velmor::ble
