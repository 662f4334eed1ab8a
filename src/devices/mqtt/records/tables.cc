/*
 * Sets up the four tables, handing the manager key to the certificates as well, and switches
 * virtual devices on and off.
 */
#include "devices/mqtt/records/tables.h"

namespace velmor::mqtt_manager {

Result<Value> VirtualDevices::Enable(std::string_view id, bool enable) const {
  return Perform("EnableDevice", [&](storage::Storage& store) -> Result<Value> {
    // Changes the stored object itself and not a parsed Binding, so members unknown here survive.
    Value record = TRY(ReadObject(store, id), "failed to read");
    record.Set("Enable", enable);
    TRY(storage::UpdateJson(store, id, record), "failed to update");
    return record;
  });
}

Tables::Tables(const TableDsns& dsns, const std::string& manager_key)
    : key(manager_key),
      brokers("Broker", dsns.brokers),
      topics("Topic", dsns.topics),
      certificates(dsns.certificates, manager_key),
      virtual_devices(dsns.virtual_devices) {}

}  // namespace velmor::mqtt_manager
