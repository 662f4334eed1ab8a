// Named values that need no decoding, such as a barcode or a distance. A description claims them
// with the validation "name", in any letter case.

#pragma once

#include "devices/serial/processing/protocol.h"

namespace velmor::serial {

Protocol GenericProtocol();

// Its converter, which also serves every description whose protocol has no row of its own.
std::optional<Value> ConvertGeneric(const EventPayload& payload, const DataPackageSpec& spec);

}  // namespace velmor::serial
