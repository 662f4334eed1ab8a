// The user data of the laser distance sensor:
//
//   address | command (2, big-endian) | value | checksum, which makes all bytes sum to zero

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::zigbee {

enum class DistanceCommand : uint16_t {
  kReadParameter = 0x0601,
  kMeasureOnce = 0x0602,
  kMeasureContinuously = 0x0603,
  kSwitchLaser = 0x0605,
};

struct DistanceRecord {
  DistanceCommand command;
  std::string value = {};
  bool is_reply = false;

  // The failure that a reply reports, if any.
  Status Check() const;

  // A measurement as the sensor wrote it, or a parameter in hexadecimal.
  std::string ResultString() const;

  // The distance that a measurement reports, corrected and rounded to three decimals.
  Result<double> Distance() const;
};

std::string MeasureRequest();
std::string SwitchLaserRequest(bool on);

Result<DistanceRecord> ParseDistanceRecord(std::string_view bytes);

}  // namespace velmor::zigbee
