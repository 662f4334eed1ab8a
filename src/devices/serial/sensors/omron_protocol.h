// How the frames of the environment sensor become readings. A description claims them with the
// validation "cmdaddress", the address of a record in four hexadecimal digits.

#pragma once

#include "devices/serial/processing/protocol.h"

namespace velmor::sensors {

serial::Protocol OmronProtocol();

}  // namespace velmor::sensors
