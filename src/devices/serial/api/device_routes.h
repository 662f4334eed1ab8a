// The routes over devices of any family: "/serial/devices", "/types", "/summary/devices" and
// "/virtuals", and the handlers for a device's stored name, which the Zigbee routes use too.

#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "devices/common/store/binding_store.h"
#include "devices/serial/registry/device_records.h"
#include "devices/serial/status/status_store.h"
#include "net/http/router.h"

namespace velmor::serial {

using DeviceList = std::vector<std::shared_ptr<Device>>;

// The devices of one family, as devices of any.
template <typename Item>
DeviceList AsDeviceList(const std::vector<std::shared_ptr<Item>>& devices) {
  return {devices.begin(), devices.end()};
}

// Lists the devices that are present now. For any thread.
using DeviceLister = std::function<DeviceList()>;

// The first of `devices` with that id. Fails with devices::kErrDeviceNotFound.
template <typename Item>
Result<std::shared_ptr<Item>> FindDevice(const std::vector<std::shared_ptr<Item>>& devices,
                                         std::string_view device_id) {
  const auto found = std::ranges::find(devices, device_id, &Device::GetDeviceId);
  if (found == devices.end()) return devices::kErrDeviceNotFound;
  return *found;
}

// The devices that are bound through one table.
struct DeviceGroup {
  std::string_view summary_type;  // "Zigbee" or "Serial".
  DeviceLister list;
  devices::BindingStore bindings;
};

// A row of "/types/{type}".
struct NamedType {
  std::string_view name;  // In lower case.
  bool (*includes)(const Device& device);
};

// PUT and DELETE of the stored record of "{deviceId}". Both work on a device that is not present,
// but the renaming then answers 404. `records` must outlive the handlers.
http::Handler RenameHandler(DeviceRecords& records, StatusStore statuses, DeviceLister list);
http::Handler ForgetHandler(DeviceRecords& records);

void AddSerialDeviceRoutes(http::Router router, DeviceRecords& records, const StatusStore& statuses,
                           const DeviceLister& list);

// The types choose among the devices that `list` gives.
void AddTypeRoutes(http::Router router, const StatusStore& statuses, DeviceLister list,
                   std::vector<NamedType> types);

// Both lists have the groups in the order given.
void AddOverviewRoutes(http::Router router, const std::vector<DeviceGroup>& groups);

}  // namespace velmor::serial
