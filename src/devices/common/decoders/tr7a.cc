/*
 * Converts the raw channel numbers and serial numbers of the loggers into readings, model names
 * and text.
 */
#include "devices/common/decoders/tr7a.h"

#include <fmt/core.h>

#include "base/name_table.h"

namespace velmor::devices {
namespace {

constexpr uint16_t kRawNoMeasurement = 0xEEEE;
constexpr double kNoMeasurement = -1000;
constexpr int kRawZero = 1000;

// By the third byte of the serial number.
constexpr Named<uint8_t> kModels[] = {{0x3A, "TR71A"}, {0x3B, "TR71A"}, {0x3C, "TR72A"},
                                      {0x3D, "TR72A"}, {0x3E, "TR75A"}, {0x3F, "TR75A"}};

}  // namespace

double Tr7aChannel(uint16_t raw) {
  // The marker is tested first, or it would pass for a reading of 6016.6. A raw 1215 gives (1215 -
  // 1000) / 10 = 21.5.
  return raw == kRawNoMeasurement ? kNoMeasurement : (raw - kRawZero) / 10.0;
}

std::string_view Tr7aModel(uint32_t serial_number) {
  // The shift and the cast keep bits 16 to 23: 0x583A0001 gives 0x3A, a TR71A.
  return FindName(kModels, static_cast<uint8_t>(serial_number >> 16)).value_or("");
}

std::string Tr7aSerialNumber(uint32_t serial_number) { return fmt::format("{:X}", serial_number); }

}  // namespace velmor::devices
