// The payloads of the supported sensors, and the converters that take the values which a data kind
// names out of them. A converter is given the name of the link that received the payload, in any
// case, and the value names of the kind, separated by commas; it gives nothing for data that is
// too short, a link that it does not know or names without a value.

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::ble {

// The SensorTag CC2650's notifications, converted to their units.
struct OpticalSensorData {
  double light_intensity = 0;  // Lux.

  static constexpr auto kFields =
      Fields(Field("lightintensity", &OpticalSensorData::light_intensity));
};

struct HumiditySensorData {
  double temperature = 0;  // Degrees Celsius.
  double humidity = 0;     // Percent.

  static constexpr auto kFields = Fields(Field("temperature", &HumiditySensorData::temperature),
                                         Field("humidity", &HumiditySensorData::humidity));
};

struct BarometricSensorData {
  double temperature = 0;  // Degrees Celsius.
  double pressure = 0;     // Hectopascal.

  static constexpr auto kFields = Fields(Field("temperature", &BarometricSensorData::temperature),
                                         Field("pressure", &BarometricSensorData::pressure));
};

struct MovementSensorData {
  double rotation_x = 0, rotation_y = 0, rotation_z = 0;              // Degrees per second.
  double acceleration_x = 0, acceleration_y = 0, acceleration_z = 0;  // g.
  double magnetism_x = 0, magnetism_y = 0, magnetism_z = 0;           // As measured.

  static constexpr auto kFields =
      Fields(Field("rotationx", &MovementSensorData::rotation_x),
             Field("rotationy", &MovementSensorData::rotation_y),
             Field("rotationz", &MovementSensorData::rotation_z),
             Field("accelerationx", &MovementSensorData::acceleration_x),
             Field("accelerationy", &MovementSensorData::acceleration_y),
             Field("accelerationz", &MovementSensorData::acceleration_z),
             Field("magnetismx", &MovementSensorData::magnetism_x),
             Field("magnetismy", &MovementSensorData::magnetism_y),
             Field("magnetismz", &MovementSensorData::magnetism_z));
};

// The Omron 2JCIE-BL01's latest measurements.
struct Bl01SensingData {
  double temperature = 0;  // Degrees Celsius.
  double humidity = 0;     // Percent.
  int64_t light = 0;       // Lux.
  double uv_index = 0;
  double pressure = 0;  // Hectopascal.
  double noise = 0;     // Decibel.

  static constexpr auto kFields = Fields(
      Field("temperature", &Bl01SensingData::temperature),
      Field("humidity", &Bl01SensingData::humidity),
      Field("lightintensity", &Bl01SensingData::light), Field("uv", &Bl01SensingData::uv_index),
      Field("pressure", &Bl01SensingData::pressure), Field("noise", &Bl01SensingData::noise));
};

// What a TandD TR7A logger advertises in the manufacturer data of its company, without the
// company's identifier.
struct Tr7aManufacturerData {
  uint32_t serial_number = 0;
  uint8_t battery_level = 0;  // 0 to 7.
  double ch1 = 0;             // -1000 when the channel has no measurement.
  double ch2 = 0;

  // {"BatteryLevel", "Ch1", "Ch2", "Model", "SerialNumber"}, every number a double.
  Value Tr7aData() const;
};

// Each fails with devices::kErrDataTooShort.
Result<OpticalSensorData> ParseOpticalSensorData(std::string_view data);
Result<HumiditySensorData> ParseHumiditySensorData(std::string_view data);
Result<BarometricSensorData> ParseBarometricSensorData(std::string_view data);
Result<MovementSensorData> ParseMovementSensorData(std::string_view data);
Result<Bl01SensingData> ParseBl01SensingData(std::string_view data);
Result<Tr7aManufacturerData> ParseTr7aManufacturerData(std::string_view data);

using Converter = std::optional<Value> (*)(std::string_view link, std::string_view data,
                                           std::string_view value_names);

std::optional<Value> ConvertCc2650(std::string_view link, std::string_view data,
                                   std::string_view value_names);
std::optional<Value> ConvertOmronBu01(std::string_view link, std::string_view data,
                                      std::string_view value_names);
std::optional<Value> ConvertOmronBl01(std::string_view link, std::string_view data,
                                      std::string_view value_names);
std::optional<Value> ConvertTandDTr7a(std::string_view link, std::string_view data,
                                      std::string_view value_names);

}  // namespace velmor::ble
