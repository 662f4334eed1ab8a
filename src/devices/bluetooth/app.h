// The Bluetooth manager, put together: the watcher finds devices, the registry holds them, their
// data links follow their bindings, and the data processor turns their payloads into readings.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sqlite/database.h"
#include "base/work_queue.h"
#include "devices/bluetooth/configuration.h"
#include "devices/bluetooth/device_records.h"
#include "devices/bluetooth/processor.h"
#include "devices/bluetooth/registrar.h"
#include "devices/common/delivery/reading_poster.h"
#include "devices/common/store/bindings.h"
#include "net/http/router.h"

namespace velmor::ble {

// Opens the Bluetooth stack, or says why it cannot.
using AdapterOpener = std::function<Result<std::unique_ptr<Adapter>>()>;

class App final : public RegistrarHandler {
 public:
  // `database` is the registration database.
  App(const Configuration& configuration, const sqlite::Database& database, Clock& clock,
      const AdapterOpener& open_adapter);
  ~App() override;

  // Loads what is stored and begins to watch. Without a Bluetooth stack, which is logged, no
  // device is ever found.
  Status Start();

  // Stops watching, and forgets the devices.
  void Close();

  // The REST API. It must not be served after this has ended.
  http::Router Routes();

  void BleDeviceAdded(const std::shared_ptr<BleDevice>& device) override;

 private:
  void EnableBleDeviceIfNeeded(const std::string& device_id);
  std::optional<devices::Binding> FindEnabledBinding(const devices::ProcessedData& value) const;
  Result<bool> IsKept(const std::string& device_id) const;
  void KeepRecordOf(const std::string& device_id);
  void OnDeviceBasicInfoReady(const DeviceBasic& record);

  const Configuration configuration_;
  devices::LinkCounts links_;
  BleComponent devices_;
  AdvertisingDataHandler advertisements_;
  DeviceRecords records_;
  devices::Bindings bindings_;
  devices::ReadingPoster poster_;
  WorkQueue record_saves_;
  DataProcessor processor_;
  DeviceRegistrar registrar_;
};

}  // namespace velmor::ble
