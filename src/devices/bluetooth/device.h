// A supported BLE sensor that the watcher has found, with its data links: one per function, which
// the application switches on while a binding wants its readings. Every payload that a linked
// link receives becomes an event for the device's observers.

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/bluetooth/central/central.h"
#include "devices/bluetooth/models/models.h"
#include "devices/common/property.h"
#include "value/record.h"

namespace velmor::ble {

// What is stored of a physical device.
struct DeviceBasic {
  int64_t id = 0;     // The row, 0 for none.
  std::string ident;  // A UUID in lower case; its key seals the device's passwords.
  std::string device_id;
  std::string model_name;
  std::string name;
  std::vector<devices::DeviceProperty> properties;

  static constexpr auto kFields =
      Fields(Field("DeviceId", &DeviceBasic::device_id),
             Field("ModelName", &DeviceBasic::model_name), Field("Name", &DeviceBasic::name));
};

// A payload that a link received: a characteristic's value, or a logger's manufacturer data.
struct BleData {
  std::string model;
  std::string link;  // As the model's table writes it.
  std::string data;
};

// Sent once when an observer registers, for the stored record.
struct DeviceInfoData {
  std::string model;
};

struct Event {
  std::string device_id;
  std::variant<BleData, DeviceInfoData> payload;
};

class EventObserver {
 public:
  virtual ~EventObserver() = default;

  // On the task that delivers the payload, which it must not hold up.
  virtual void OnNotify(const Event& event) = 0;
};

// What one advertisement of a device brings.
struct AdvertisingData {
  std::string address;
  std::map<uint16_t, std::string> manufacturer_data;
};

// Hands advertisements to the linked links of the advertising devices. All methods may be called
// from any thread; handlers run under its lock, and must not register or unregister.
class AdvertisingDataHandler {
 public:
  using Handler = std::function<void(const AdvertisingData& data)>;

  // Gives the handler's index, which is never used again.
  int64_t RegisterAdvertisingHandler(Handler handler);

  // Fails with "handler with idx <index> not found".
  Status UnregisterAdvertisingHandler(int64_t index);

  void DistributeAdvertisingData(const AdvertisingData& data) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int64_t, Handler>> handlers_;
  int64_t counter_ = 0;
};

class BleDevice;

// One function of a device. For the device's thread that switches links.
class DataLink {
 public:
  // A link of a connected device over its characteristics, either of which may be missing when it
  // could not be found.
  DataLink(BleDevice& device, const LinkTable& table, std::unique_ptr<Characteristic> data,
           std::unique_ptr<Characteristic> config);

  // The link of an advertising device.
  DataLink(BleDevice& device, std::string_view name, AdvertisingDataHandler& advertisements);

  ~DataLink();

  const std::string& Name() const { return name_; }

  // Starts the notifications and switches the function on, or registers for advertisements. A
  // connected link that is linked already fails, and keeps its notifications.
  Status Link();
  Status Unlink();

  // Whether the function is switched on; one without a switch always is.
  Result<bool> IsEnabled();

 private:
  Status Switch(bool on);
  void OnAdvertisement(const AdvertisingData& data) const;

  BleDevice& device_;
  const std::string name_;
  const LinkTable* table_ = nullptr;
  std::unique_ptr<Characteristic> data_;
  std::unique_ptr<Characteristic> config_;
  AdvertisingDataHandler* advertisements_ = nullptr;
  std::optional<int64_t> handler_index_;
};

// All methods may be called from any thread.
class BleDevice {
 public:
  // `connection` is null for an advertising device.
  BleDevice(const Model& model, const ScanResult& scanned, std::unique_ptr<Connection> connection);
  ~BleDevice();

  const std::string& DeviceId() const { return address_; }
  const std::string& Name() const { return local_name_; }
  const Model& GetModel() const { return model_; }
  BleMode Mode() const { return model_.mode; }
  Connection* GetConnection() const { return connection_.get(); }

  // The stored record as the device has it: its own until a stored one is given.
  DeviceBasic GetDeviceBasic() const;
  // Null leaves the device's own.
  void SetDeviceBasic(const DeviceBasic* record);

  std::vector<std::string> SupportedKindIds() const;

  // Made once, before the device is shared.
  void AddDataLink(std::unique_ptr<DataLink> link);

  // Link or unlink every link, going on after a failure; the first failure is returned.
  Status Enable();
  Status Disable();

  // Sends the device-info event to the observer at once.
  void Register(EventObserver* observer);
  void DeregisterAll();

  // What a link received.
  void Receive(std::string_view link, std::string data);

 private:
  void Send(const Event& event) const;

  const Model& model_;
  const std::string address_;
  const std::string local_name_;
  const std::unique_ptr<Connection> connection_;
  std::map<std::string, std::unique_ptr<DataLink>> links_;

  mutable std::mutex mutex_;
  DeviceBasic basic_;
  std::vector<EventObserver*> observers_;
  std::mutex link_mutex_;  // Switches run one at a time.
};

// The devices that are present, by their ids, and the stored records that they take. All methods
// may be called from any thread.
class BleComponent {
 public:
  void SetDataEventObserver(EventObserver* observer);

  // Replaces a device of that id, which it stops observing.
  void AddBleDevice(const std::string& id, std::shared_ptr<BleDevice> device);
  void RemoveBleDevice(const std::string& id);
  // Only while it is the device of its id: another may have taken the id meanwhile.
  void RemoveBleDevice(const std::shared_ptr<BleDevice>& device);

  std::vector<std::shared_ptr<BleDevice>> GetBleDevices() const;
  std::shared_ptr<BleDevice> GetBleDevice(std::string_view device_id) const;

  void Clear();

  // Every device takes the stored record of its id, if there is one.
  void SetDeviceBasics(std::vector<DeviceBasic> records);

 private:
  void ApplyRecord(BleDevice& device) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BleDevice>> available_;
  std::map<std::string, DeviceBasic, std::less<>> infos_;
  EventObserver* observer_ = nullptr;
};

}  // namespace velmor::ble
