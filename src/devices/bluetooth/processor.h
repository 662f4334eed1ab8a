// Turns the payloads of the devices into one value for each data kind that an enabled binding of
// the device wants, and hands the devices' models on to be stored.

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/bluetooth/device.h"
#include "devices/common/link_counts.h"
#include "devices/common/processed_data.h"

namespace velmor::ble {

// Which kinds the payloads of each model's links feed.
class BleValidator {
 public:
  // Ignored when either name is empty.
  void RegisterModelLink(std::string_view kind_id, std::string_view model_name,
                         std::string_view link_name);

  // The kinds registered under the payload's exact model and link, in the order of registration.
  const std::vector<std::string>& Validate(const BleData& payload) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> kinds_;
};

// Registered for the links of every model's value table.
BleValidator ModelValidator();

// The value of `kind_id` in the payload, if the models give one.
std::optional<devices::ProcessedData> Process(std::string_view kind_id, const BleData& payload);

// Both handlers are called on the task that delivers the event, and must not wait.
class DataProcessor final : public EventObserver {
 public:
  using InfoHandler = std::function<void(const DeviceBasic& record)>;
  using ValueHandler = std::function<void(const devices::ProcessedData& value)>;

  // `links` must outlive this.
  DataProcessor(const devices::LinkCounts& links, InfoHandler on_info, ValueHandler on_value);

  void OnNotify(const Event& event) override;

 private:
  const devices::LinkCounts& links_;
  const BleValidator validator_;
  const InfoHandler on_info_;
  const ValueHandler on_value_;
};

}  // namespace velmor::ble
