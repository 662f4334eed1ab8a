// The serial port manager, put together. Events flow from the families' components to three
// observers: the device records, the data processor and the status tracker.

#pragma once

#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/task.h"
#include "devices/common/delivery/reading_poster.h"
#include "devices/common/store/bindings.h"
#include "devices/serial/app/configuration.h"
#include "devices/serial/app/families.h"
#include "devices/serial/mail/admin_mail.h"
#include "devices/serial/processing/processor.h"
#include "devices/serial/registry/device_records.h"
#include "devices/serial/status/tracker.h"
#include "devices/serial/zigbee/operations/operations.h"
#include "net/http/router.h"

namespace velmor::serial {

class App {
 public:
  // `database` is the registration database.
  App(const Configuration& configuration, const sqlite::Database& database, Clock& clock);

  // Stops every task, dongle and device.
  ~App();

  // Loads what is stored, and begins to watch the ports and the devices' statuses. Without a usable
  // list of supported devices, which is logged, no device is ever found.
  Status Start();

  // The REST API. It must not be served after this has ended.
  http::Router Routes();

 private:
  void WatchPorts(const Context& context);
  DeviceList GetAllDevices() const;
  bool HasSerialDevice(std::string_view device_id) const;
  std::optional<devices::Binding> FindEnabledBinding(const devices::ProcessedData& value) const;
  void OnDeviceOnlineStatusChanged(const DeviceStatus& status, bool inferred);

  const Configuration configuration_;
  Clock& clock_;
  Families families_;
  devices::LinkCounts links_;
  DeviceRecords records_;
  const StatusStore statuses_;
  Mailer mailer_;
  zigbee::Operations zigbee_;
  devices::Bindings zigbee_bindings_;
  devices::Bindings serial_bindings_;
  devices::ReadingPoster poster_;
  DataProcessor processor_;
  StatusTracker tracker_;
  TaskGroup tasks_;
};

}  // namespace velmor::serial
