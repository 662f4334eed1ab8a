#include "devices/bluetooth/device.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "platform/log/log.h"

namespace velmor::ble {
namespace {

constexpr size_t kReadBufferSize = 255;

}  // namespace

int64_t AdvertisingDataHandler::RegisterAdvertisingHandler(Handler handler) {
  const std::lock_guard lock(mutex_);
  handlers_.emplace_back(counter_, std::move(handler));
  return counter_++;
}

Status AdvertisingDataHandler::UnregisterAdvertisingHandler(int64_t index) {
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(handlers_, index, &std::pair<int64_t, Handler>::first);
  if (found == handlers_.end()) return Error(fmt::format("handler with idx {} not found", index));
  handlers_.erase(found);
  return {};
}

void AdvertisingDataHandler::DistributeAdvertisingData(const AdvertisingData& data) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [index, handler] : handlers_) handler(data);
}

DataLink::DataLink(BleDevice& device, const LinkTable& table, std::unique_ptr<Characteristic> data,
                   std::unique_ptr<Characteristic> config)
    : device_(device),
      name_(table.name),
      table_(&table),
      data_(std::move(data)),
      config_(std::move(config)) {}

DataLink::DataLink(BleDevice& device, std::string_view name, AdvertisingDataHandler& advertisements)
    : device_(device), name_(name), advertisements_(&advertisements) {}

DataLink::~DataLink() {
  if (handler_index_) advertisements_->UnregisterAdvertisingHandler(*handler_index_).Ignore();
}

Status DataLink::Link() {
  if (advertisements_ != nullptr) {
    if (!handler_index_) {
      handler_index_ = advertisements_->RegisterAdvertisingHandler(
          [this](const AdvertisingData& data) { OnAdvertisement(data); });
    }
    return {};
  }

  if (!data_) return Error(fmt::format("link {} has no data characteristic", name_));
  const Status subscribed = data_->EnableNotifications(
      [this](std::string_view value) { device_.Receive(name_, std::string(value)); });
  if (!subscribed) {
    log::Debug("Fail to link, err: {}", subscribed.error());
    return subscribed;
  }
  if (const Status enabled = Switch(true); !enabled) {
    log::Debug("Fail to enable, err: {}", enabled.error());
    return enabled;
  }
  return {};
}

Status DataLink::Unlink() {
  if (advertisements_ != nullptr) {
    if (!handler_index_) return {};
    if (const Status removed = advertisements_->UnregisterAdvertisingHandler(*handler_index_);
        !removed) {
      log::Debug("Fail to unlink, err: {}", removed.error());
      return removed;
    }
    handler_index_.reset();
    return {};
  }

  if (!data_) return Error(fmt::format("link {} has no data characteristic", name_));
  if (const Status stopped = data_->DisableNotifications(); !stopped) {
    log::Debug("Fail to unlink, err: {}", stopped.error());
    return stopped;
  }
  if (const Status disabled = Switch(false); !disabled) {
    log::Debug("Fail to disable, err: {}", disabled.error());
    return disabled;
  }
  return {};
}

Result<bool> DataLink::IsEnabled() {
  if (!config_) return true;
  const std::string value = TRY(config_->Read()).substr(0, kReadBufferSize);
  return value == TRY(DecodeHex(table_->enable_bytes));
}

Status DataLink::Switch(bool on) {
  if (!config_) return {};
  if (TRY(IsEnabled()) == on) return {};
  const std::string bytes = TRY(DecodeHex(on ? table_->enable_bytes : table_->disable_bytes));
  return config_->Write(bytes);
}

void DataLink::OnAdvertisement(const AdvertisingData& data) const {
  if (data.address != device_.DeviceId()) return;
  const auto found = data.manufacturer_data.find(kTandDCompany);
  if (found == data.manufacturer_data.end()) return;
  device_.Receive(name_, found->second);
}

BleDevice::BleDevice(const Model& model, const ScanResult& scanned,
                     std::unique_ptr<Connection> connection)
    : model_(model),
      address_(AsciiUpper(scanned.address)),
      local_name_(scanned.local_name),
      connection_(std::move(connection)) {
  basic_.device_id = address_;
  basic_.model_name = model.name;
}

// The links go first, as they use the connection.
BleDevice::~BleDevice() { links_.clear(); }

DeviceBasic BleDevice::GetDeviceBasic() const {
  const std::lock_guard lock(mutex_);
  return basic_;
}

void BleDevice::SetDeviceBasic(const DeviceBasic* record) {
  if (record == nullptr) return;
  const std::lock_guard lock(mutex_);
  basic_ = *record;
}

std::vector<std::string> BleDevice::SupportedKindIds() const {
  std::vector<std::string> ids;
  for (const KindTable& kind : model_.kinds) ids.emplace_back(kind.id);
  return ids;
}

void BleDevice::AddDataLink(std::unique_ptr<DataLink> link) {
  const std::string name = link->Name();
  links_[name] = std::move(link);
}

Status BleDevice::Enable() {
  const std::lock_guard lock(link_mutex_);
  Status first;
  for (const auto& [name, link] : links_) {
    if (const Status linked = link->Link(); !linked && first) first = linked;
  }
  return first;
}

Status BleDevice::Disable() {
  const std::lock_guard lock(link_mutex_);
  Status first;
  for (const auto& [name, link] : links_) {
    if (const Status unlinked = link->Unlink(); !unlinked && first) first = unlinked;
  }
  return first;
}

void BleDevice::Register(EventObserver* observer) {
  std::string model_name;
  {
    const std::lock_guard lock(mutex_);
    if (std::ranges::find(observers_, observer) == observers_.end()) observers_.push_back(observer);
    model_name = basic_.model_name;
  }
  if (!model_name.empty()) observer->OnNotify({address_, DeviceInfoData{model_name}});
}

void BleDevice::DeregisterAll() {
  const std::lock_guard lock(mutex_);
  observers_.clear();
}

void BleDevice::Receive(std::string_view link, std::string data) {
  Send({address_, BleData{std::string(model_.name), std::string(link), std::move(data)}});
}

void BleDevice::Send(const Event& event) const {
  std::vector<EventObserver*> observers;
  {
    const std::lock_guard lock(mutex_);
    observers = observers_;
  }
  for (EventObserver* observer : observers) observer->OnNotify(event);
}

void BleComponent::SetDataEventObserver(EventObserver* observer) {
  const std::lock_guard lock(mutex_);
  observer_ = observer;
}

void BleComponent::AddBleDevice(const std::string& id, std::shared_ptr<BleDevice> device) {
  EventObserver* observer = nullptr;
  {
    const std::lock_guard lock(mutex_);
    observer = observer_;
  }
  // The device-info event reaches the observer before the device is listed.
  if (observer != nullptr) device->Register(observer);

  std::shared_ptr<BleDevice> replaced;
  const std::lock_guard lock(mutex_);
  ApplyRecord(*device);
  replaced = std::exchange(available_[id], std::move(device));
  if (replaced) replaced->DeregisterAll();
}

void BleComponent::RemoveBleDevice(const std::string& id) {
  std::shared_ptr<BleDevice> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = available_.find(id);
    if (found == available_.end()) return;
    removed = std::move(found->second);
    available_.erase(found);
  }
  removed->DeregisterAll();
}

void BleComponent::RemoveBleDevice(const std::shared_ptr<BleDevice>& device) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = available_.find(device->DeviceId());
    if (found == available_.end() || found->second != device) return;
    available_.erase(found);
  }
  device->DeregisterAll();
}

std::vector<std::shared_ptr<BleDevice>> BleComponent::GetBleDevices() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<BleDevice>> devices;
  for (const auto& [id, device] : available_) devices.push_back(device);
  return devices;
}

std::shared_ptr<BleDevice> BleComponent::GetBleDevice(std::string_view device_id) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [id, device] : available_) {
    if (device->DeviceId() == device_id) return device;
  }
  return nullptr;
}

void BleComponent::Clear() {
  std::map<std::string, std::shared_ptr<BleDevice>> cleared;
  const std::lock_guard lock(mutex_);
  cleared.swap(available_);
}

void BleComponent::SetDeviceBasics(std::vector<DeviceBasic> records) {
  const std::lock_guard lock(mutex_);
  infos_.clear();
  for (DeviceBasic& record : records) {
    const std::string device_id = record.device_id;
    infos_.insert_or_assign(device_id, std::move(record));
  }
  for (const auto& [id, device] : available_) ApplyRecord(*device);
}

void BleComponent::ApplyRecord(BleDevice& device) const {
  const auto found = infos_.find(device.DeviceId());
  device.SetDeviceBasic(found != infos_.end() ? &found->second : nullptr);
}

}  // namespace velmor::ble
