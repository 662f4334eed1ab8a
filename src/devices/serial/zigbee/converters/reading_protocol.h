// Zigbee for the data processor. A description claims attribute reports with the validations
// "clusterid" and "attributeid", and may narrow them by "datatype" and "data"; with "clusterid"
// alone it claims that cluster's data sets. All four are hexadecimal, most significant byte first.
// The output "endpoint" gives the reporting endpoint in place of the attribute's value.

#pragma once

#include "devices/serial/processing/protocol.h"

namespace velmor::zigbee {

serial::Protocol ReadingProtocol();

}  // namespace velmor::zigbee
