// How EnOcean telegrams become readings. A description claims them with the validation "profile":
// "EEP" with "rorg", "func" and optionally "type", each in two upper-case digits, or "GP" with a
// "channel" that is a profile's signature or "any".

#pragma once

#include "devices/serial/processing/protocol.h"

namespace velmor::enocean {

serial::Protocol ReadingProtocol();

}  // namespace velmor::enocean
