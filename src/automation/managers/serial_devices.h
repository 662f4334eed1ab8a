// The devices of the serial port manager as components see them: choosing some by the property
// "DeviceId", and running actions on them.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/component.h"
#include "automation/managers/requests.h"

namespace velmor::managers {

struct EndDevice {
  std::string device_id;
  std::string model_name;
  std::string name;

  static constexpr auto kFields =
      Fields(Field("DeviceId", &EndDevice::device_id), Field("ModelName", &EndDevice::model_name),
             Field("Name", &EndDevice::name));
};

// The devices that one kind of component drives.
struct DeviceClass {
  std::string_view route;  // Lists them. Each device has its own routes below.
  std::string_view label;  // Names them in messages.
  Duration timeout = 10s;  // For a request to one device.

  // Picks them out of a list that holds other devices too.
  bool (*is_member)(const EndDevice& device) = nullptr;
};

// The identifiers of the devices that "DeviceId" names, in its order and as often as it names them,
// or of all when it is empty. Fails when there is none.
Result<std::vector<std::string>> SelectDevices(const action::Helper& helper,
                                               const DeviceClass& devices);

// One device. Its requests are made once, under the context that it was given.
class DeviceClient {
 public:
  DeviceClient(Context context, const DeviceClass& devices, std::string id)
      : context_(std::move(context)), devices_(devices), id_(std::move(id)) {}

  const std::string& Id() const { return id_; }

  // Posts to the device's route `operation`, and gives the reply whatever its status.
  template <typename T>
  Result<http::Reply> Post(std::string_view operation, const T& content) const {
    return PostJson(operation, TRY(json::Encode(content)));
  }

  // The same for the named action.
  Result<http::Reply> RunAction(std::string_view name, const Value& arguments = {}) const;

 private:
  Result<http::Reply> PostJson(std::string_view operation, std::string body) const;

  Context context_;
  DeviceClass devices_;
  std::string id_;
};

// The "Output" of an action that has succeeded. Fails unless it is of the `expected` kind.
Result<Value> ActionOutput(const http::Reply& reply, Value::Kind expected);

// Reads the selected devices one after another, up to the first failure. The payload is the list of
// the readings, or the reading itself when "DeviceId" selects exactly one device.
action::Outcome ReadDevices(const action::Helper& helper, const DeviceClass& devices,
                            const std::function<Result<Value>(const DeviceClient& device)>& read);

}  // namespace velmor::managers
