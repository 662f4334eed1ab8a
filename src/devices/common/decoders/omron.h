// The data records of the Omron 2JCIE-BU01 environment sensor, which are the same over USB and over
// Bluetooth. The keys of their fields are the names by which data kinds select measurements.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/record.h"

namespace velmor::devices {

// What the sensor measures.
struct OmronSensingData {
  double temperature = 0;        // Degrees Celsius.
  double relative_humidity = 0;  // Percent.
  int64_t ambient_light = 0;     // Lux.
  double pressure = 0;           // Hectopascal.
  double sound_noise = 0;        // Decibel.
  int64_t equivalent_tvoc = 0;   // Parts per billion.
  int64_t equivalent_co2 = 0;    // Parts per million.

  static constexpr auto kFields = Fields(Field("temperature", &OmronSensingData::temperature),
                                         Field("humidity", &OmronSensingData::relative_humidity),
                                         Field("lightintensity", &OmronSensingData::ambient_light),
                                         Field("pressure", &OmronSensingData::pressure),
                                         Field("noise", &OmronSensingData::sound_noise),
                                         Field("etvoc", &OmronSensingData::equivalent_tvoc),
                                         Field("eco2", &OmronSensingData::equivalent_co2));
};

// What the sensor derives from its measurements.
struct OmronIndices {
  double discomfort_index = 0;
  double heat_stroke = 0;             // Degrees Celsius.
  std::string vibration_information;  // "none", "vibration" or "earthquake".
  double si_value = 0;                // Kine.
  double pga = 0;                     // Gal.
  double seismic_intensity = 0;

  static constexpr auto kFields =
      Fields(Field("discomfort", &OmronIndices::discomfort_index),
             Field("heatstroke", &OmronIndices::heat_stroke),
             Field("vibrationinfo", &OmronIndices::vibration_information),
             Field("sivalue", &OmronIndices::si_value), Field("pga", &OmronIndices::pga),
             Field("seismicintensity", &OmronIndices::seismic_intensity));
};

struct OmronLatestDataLong {
  OmronSensingData sensing;
  OmronIndices indices;

  static constexpr auto kFields =
      Fields(Embed(&OmronLatestDataLong::sensing), Embed(&OmronLatestDataLong::indices));
};

struct OmronCalculationData {
  OmronIndices indices;
  double acceleration_x = 0;  // Gal.
  double acceleration_y = 0;
  double acceleration_z = 0;

  static constexpr auto kFields =
      Fields(Embed(&OmronCalculationData::indices),
             Field("accelerationx", &OmronCalculationData::acceleration_x),
             Field("accelerationy", &OmronCalculationData::acceleration_y),
             Field("accelerationz", &OmronCalculationData::acceleration_z));
};

// All fail with kErrDataTooShort, and ignore what follows their record.
Result<OmronSensingData> ParseOmronSensingData(std::string_view data);
Result<OmronLatestDataLong> ParseOmronLatestDataLong(std::string_view data);
Result<OmronCalculationData> ParseOmronCalculationData(std::string_view data);

}  // namespace velmor::devices
