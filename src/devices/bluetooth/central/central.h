// The BLE central: the adapter, its scan, connections to devices and their GATT characteristics.
// The manager sees Bluetooth only through these interfaces; bluez.h gives the implementation over
// the system D-Bus, and tests may give their own.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace velmor::ble {

inline constexpr ErrorKind kErrScanRunning{"Scan already running"};
inline constexpr ErrorKind kErrNotScanning{"not scanning"};
inline constexpr ErrorKind kErrAlreadySubscribed{"notifications are enabled already"};
inline constexpr ErrorKind kErrNotSubscribed{"notifications are not enabled"};

// What one advertisement, or one change of what is known of a device, tells.
struct ScanResult {
  std::string address;  // "AA:BB:CC:DD:EE:FF"
  std::string local_name;
  // By company identifier, without it. Only what this advertisement carried: a change that brought
  // no manufacturer data has none.
  std::map<uint16_t, std::string> manufacturer_data;
};

// A handle on one characteristic of a connected device. Each handle has its own subscription.
class Characteristic {
 public:
  using Handler = std::function<void(std::string_view value)>;

  virtual ~Characteristic() = default;

  // 36 characters, upper case.
  virtual const std::string& Uuid() const = 0;

  // Calls `handler` with each new value, one at a time and in order, on a task of the central,
  // until notifications are disabled or the handle ends. Fails with kErrAlreadySubscribed while
  // this handle is subscribed.
  virtual Status EnableNotifications(Handler handler) = 0;

  // Fails with kErrNotSubscribed, or when the device refuses; the handler is not called afterwards.
  virtual Status DisableNotifications() = 0;

  virtual Result<std::string> Read() = 0;
  virtual Status Write(std::string_view value) = 0;
};

// A GATT connection. UUIDs are upper case.
class Connection {
 public:
  virtual ~Connection() = default;

  // Waits until the device's services are resolved, as long as the context allows.
  virtual Result<std::vector<std::string>> DiscoverServices(const Context& context) = 0;
  virtual Result<std::vector<std::string>> DiscoverCharacteristics(
      std::string_view service_uuid) = 0;

  // A new handle on the characteristic.
  virtual Result<std::unique_ptr<Characteristic>> OpenCharacteristic(
      std::string_view service_uuid, std::string_view characteristic_uuid) = 0;

  virtual Status Disconnect() = 0;
};

// All methods may be called from any thread. Handlers never run on a thread that waits for a
// reply of the central, so they may call it.
class Adapter {
 public:
  using ScanHandler = std::function<void(const ScanResult& result)>;
  using ConnectionHandler = std::function<void(const std::string& address, bool connected)>;

  virtual ~Adapter() = default;

  // Called, in order, whenever a device of this adapter connects or disconnects.
  virtual void SetConnectionHandler(ConnectionHandler handler) = 0;

  // Scans for LE devices until StopScan(), handing every result to `handler` on a task of the
  // central. A device whose results come faster than the handler takes them has only its latest
  // waiting. Fails with kErrScanRunning.
  virtual Status StartScan(ScanHandler handler) = 0;

  // Fails with kErrNotScanning. No result is handed over after this returns.
  virtual Status StopScan() = 0;

  // Returns when no scan runs, or when the context ends.
  virtual void AwaitScanEnd(const Context& context) = 0;

  // Connects to a device that a scan has seen. A connection that fails or takes too long is undone
  // before this returns.
  virtual Result<std::unique_ptr<Connection>> Connect(const Context& context,
                                                      std::string_view address) = 0;
};

}  // namespace velmor::ble
