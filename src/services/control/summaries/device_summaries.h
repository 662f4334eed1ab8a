// The short descriptions of physical devices that every device manager serves, as one list.

#pragma once

#include <mutex>
#include <vector>

#include "services/control/managers/service_client.h"
#include "value/value.h"

namespace velmor::control {

class DeviceSummaries {
 public:
  explicit DeviceSummaries(std::vector<ServiceClient> managers) : managers_(std::move(managers)) {}

  // Asks the managers in order. One that gives no list costs a line in the log. Any thread may call
  // this; callers take turns.
  List GetDevices(const Context& context);

 private:
  const std::vector<ServiceClient> managers_;
  std::mutex mutex_;
};

}  // namespace velmor::control
