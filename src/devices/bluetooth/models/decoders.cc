#include "devices/bluetooth/models/decoders.h"

#include <cmath>

#include "base/bytes.h"
#include "base/text.h"
#include "devices/common/decoders/fields.h"
#include "devices/common/decoders/omron.h"
#include "devices/common/decoders/too_short.h"
#include "devices/common/decoders/tr7a.h"

namespace velmor::ble {
namespace {

constexpr size_t kOpticalSize = 2;
constexpr size_t kHumiditySize = 4;
constexpr size_t kBarometricSize = 6;
constexpr size_t kMovementSize = 18;
constexpr size_t kBl01SensingSize = 13;
constexpr size_t kTr7aSize = 16;

constexpr uint8_t kBatteryMask = 0x07;

Result<ByteReader> Open(std::string_view data, size_t size) {
  if (data.size() < size) return devices::kErrDataTooShort;
  return ByteReader(data, ByteOrder::kLittle);
}

// To two places, halves away from zero.
double Round2(double value) { return std::round(value * 100) / 100; }

}  // namespace

Result<OpticalSensorData> ParseOpticalSensorData(std::string_view data) {
  ByteReader reader = TRY(Open(data, kOpticalSize));
  const uint16_t raw = reader.Uint16();
  const int exponent = raw >> 12;
  const int mantissa = raw & 0x0FFF;
  return OpticalSensorData{std::ldexp(1.0, exponent) * mantissa / 100};
}

Result<HumiditySensorData> ParseHumiditySensorData(std::string_view data) {
  ByteReader reader = TRY(Open(data, kHumiditySize));
  const double temperature = reader.Uint16();
  const double humidity = reader.Uint16();
  return HumiditySensorData{Round2(165 * temperature / 65536 - 40), Round2(humidity * 100 / 65536)};
}

Result<BarometricSensorData> ParseBarometricSensorData(std::string_view data) {
  ByteReader reader = TRY(Open(data, kBarometricSize));
  constexpr size_t kFieldSize = 3;
  const double temperature = static_cast<double>(reader.Uint(kFieldSize));
  const double pressure = static_cast<double>(reader.Uint(kFieldSize));
  return BarometricSensorData{temperature / 100, pressure / 100};
}

Result<MovementSensorData> ParseMovementSensorData(std::string_view data) {
  ByteReader reader = TRY(Open(data, kMovementSize));
  constexpr double kGyroscopeScale = 131;
  constexpr double kAccelerometerScale = 8192;
  MovementSensorData movement;
  for (double* rotation : {&movement.rotation_x, &movement.rotation_y, &movement.rotation_z}) {
    *rotation = Round2(reader.Int16() / kGyroscopeScale);
  }
  for (double* acceleration :
       {&movement.acceleration_x, &movement.acceleration_y, &movement.acceleration_z}) {
    *acceleration = Round2(reader.Int16() / kAccelerometerScale);
  }
  for (double* magnetism : {&movement.magnetism_x, &movement.magnetism_y, &movement.magnetism_z}) {
    *magnetism = reader.Int16();
  }
  return movement;
}

Result<Bl01SensingData> ParseBl01SensingData(std::string_view data) {
  ByteReader reader = TRY(Open(data, kBl01SensingSize));
  reader.Uint8();  // The row number.
  return Bl01SensingData{.temperature = reader.Int16() / 100.0,
                         .humidity = reader.Int16() / 100.0,
                         .light = reader.Int16(),
                         .uv_index = reader.Int16() / 100.0,
                         .pressure = reader.Int16() / 10.0,
                         .noise = reader.Int16() / 100.0};
}

Result<Tr7aManufacturerData> ParseTr7aManufacturerData(std::string_view data) {
  ByteReader reader = TRY(Open(data, kTr7aSize));
  Tr7aManufacturerData record;
  record.serial_number = reader.Uint32();
  reader.Uint8();  // The control code,
  reader.Uint8();  // the counter
  reader.Uint8();  // and the first status code.
  record.battery_level = reader.Uint8() & kBatteryMask;
  record.ch1 = devices::Tr7aChannel(reader.Uint16());
  record.ch2 = devices::Tr7aChannel(reader.Uint16());
  return record;
}

Value Tr7aManufacturerData::Tr7aData() const {
  return Object{{"Model", devices::Tr7aModel(serial_number)},
                {"SerialNumber", devices::Tr7aSerialNumber(serial_number)},
                {"Ch1", ch1},
                {"Ch2", ch2},
                {"BatteryLevel", static_cast<double>(battery_level)}};
}

std::optional<Value> ConvertCc2650(std::string_view link, std::string_view data,
                                   std::string_view value_names) {
  const std::string name = AsciiLower(link);
  if (name == "optical") return devices::SelectFields(ParseOpticalSensorData(data), value_names);
  if (name == "humidity") return devices::SelectFields(ParseHumiditySensorData(data), value_names);
  if (name == "barometric") {
    return devices::SelectFields(ParseBarometricSensorData(data), value_names);
  }
  if (name == "movement") return devices::SelectFields(ParseMovementSensorData(data), value_names);
  return std::nullopt;
}

std::optional<Value> ConvertOmronBu01(std::string_view link, std::string_view data,
                                      std::string_view value_names) {
  const std::string name = AsciiLower(link);
  if (name == "sensing") {
    return devices::SelectFields(devices::ParseOmronSensingData(data), value_names);
  }
  if (name == "calculation") {
    return devices::SelectFields(devices::ParseOmronCalculationData(data), value_names);
  }
  return std::nullopt;
}

std::optional<Value> ConvertOmronBl01(std::string_view link, std::string_view data,
                                      std::string_view value_names) {
  if (AsciiLower(link) != "sensing") return std::nullopt;
  return devices::SelectFields(ParseBl01SensingData(data), value_names);
}

std::optional<Value> ConvertTandDTr7a(std::string_view link, std::string_view data,
                                      std::string_view value_names) {
  if (AsciiLower(link) != "advertising") return std::nullopt;
  const Result<Tr7aManufacturerData> record = ParseTr7aManufacturerData(data);
  if (!record) return std::nullopt;
  const Value measurements =
      Object{{"ch1", record->ch1}, {"ch2", record->ch2}, {"tr7adata", record->Tr7aData()}};
  return devices::SelectFields(measurements, value_names);
}

}  // namespace velmor::ble
