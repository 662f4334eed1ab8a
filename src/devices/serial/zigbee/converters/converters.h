// Turns the raw bytes of reported Zigbee attributes into values that a reading can carry.
//
// The kind of a value is kept for the output conversion, which treats unsigned and signed integers
// and the two widths of floats differently.

#pragma once

#include <optional>

#include "devices/serial/family/event.h"
#include "value/value.h"

namespace velmor::zigbee {

// The measurement in its unit for the clusters of temperature (°C), pressure (kPa, or hPa when
// scaled), humidity (%), occupancy and IAS zones; for any other cluster the plain flag or number.
// Gives nothing for an attribute that is not known, or whose type or length is not as expected.
std::optional<Value> ConvertAttribute(const serial::ZigbeeData& attribute);

// The table of axes that the inertial sensor's attributes make up. The sets of other clusters have
// no form that a reading could carry, and give nothing.
std::optional<Value> ConvertManufacturerSpecificDataSet(const serial::ZigbeeDataSet& set);

}  // namespace velmor::zigbee
