// A value that a device has measured, on its way from a manager's data processor to a reading.

#pragma once

#include <string>

#include "value/value.h"

namespace velmor::devices {

struct ProcessedData {
  std::string from;  // The physical device.
  std::string kind_id;
  Value data;  // In the output type of the kind.

  bool operator==(const ProcessedData&) const = default;
};

}  // namespace velmor::devices
