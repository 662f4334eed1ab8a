// What every decoder of sensor data answers when bytes are missing.

#pragma once

#include "base/error.h"

namespace velmor::devices {

inline constexpr ErrorKind kErrDataTooShort{"data shorter than expected"};

}  // namespace velmor::devices
