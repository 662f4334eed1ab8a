// The user data of the LED matrix:
//
//   0xFE | setting | value | checksum, the sum of the bytes before it
//
// The matrix never answers.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::zigbee {

std::string MatrixOnOffRecord(bool on);

// Fails for a brightness that is not from 0 to 100.
Result<std::string> MatrixBrightnessRecord(int64_t percent);

// Cuts a picture of 16 by 16 pixels, three bytes each, into pieces that fit a radio frame.
Result<std::vector<std::string>> MatrixBitmapRecords(std::string_view bitmap);

}  // namespace velmor::zigbee
