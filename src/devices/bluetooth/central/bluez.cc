/*
 * Drives the BlueZ adapter over D-Bus and mirrors its objects in memory. Open subscribes to
 * signals and lists the existing objects; both feed Apply, which updates the maps of devices,
 * services and characteristics and then passes on what changed. Scan results go through ScanQueue
 * to a delivery task, while connection changes and notifications go through work queues, so that
 * handlers run outside the bus thread. Connections and characteristics know their BlueZ object by
 * its path and refer to the adapter for the rest, so the adapter must outlive them.
 */
#include "devices/bluetooth/central/bluez.h"

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/text.h"
#include "base/work_queue.h"
#include "devices/bluetooth/central/bus.h"
#include "devices/bluetooth/central/properties.h"

namespace velmor::ble {
namespace {

constexpr std::string_view kService = "org.bluez";
constexpr std::string_view kAdapterPath = "/org/bluez/hci0";
constexpr std::string_view kAdapterInterface = "org.bluez.Adapter1";
constexpr std::string_view kDeviceInterface = "org.bluez.Device1";
constexpr std::string_view kServiceInterface = "org.bluez.GattService1";
constexpr std::string_view kCharacteristicInterface = "org.bluez.GattCharacteristic1";
constexpr std::string_view kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::string_view kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";

// Upper bound for one Connect call; an earlier deadline of the caller's context shortens it.
constexpr Duration kConnectTimeout = 20s;
// Jobs beyond these two limits are refused, and the loss is printed to stderr.
constexpr size_t kWaitingNotifications = 4096;
constexpr size_t kWaitingConnectionChanges = 1024;

// Mirror of one Device1 object. A change signal carries just the properties that changed, so the
// others are kept here from earlier messages.
struct DeviceObject {
  std::string address;
  std::string name;
  bool connected = false;
  bool services_resolved = false;
};

struct ServiceObject {
  std::string uuid;
  std::string device_path;
};

struct CharacteristicObject {
  std::string uuid;
  std::string service_path;
};

// The slash test keeps siblings apart: "/org/bluez/hci0/dev_1" is below "/org/bluez/hci0", but
// "/org/bluez/hci01" is not, and neither is the parent itself. The size test comes first, so that
// the index is within the path.
bool IsBelow(std::string_view path, std::string_view parent) {
  return path.size() > parent.size() && path.starts_with(parent) && path[parent.size()] == '/';
}

// ReadValue and WriteValue end with a dictionary of options. Even an empty one must be opened and
// closed, or the message would lack the a{sv} of the method's signature.
int AppendEmptyOptions(sd_bus_message* message) {
  int status = sd_bus_message_open_container(message, 'a', "{sv}");
  return status < 0 ? status : sd_bus_message_close_container(message);
}

// Scan results that wait for the scan's handler, at most one for each device.
class ScanQueue {
 public:
  // A device that already waits keeps its place and gets the newer result. Pushing A, B, A leaves
  // A and then B, with A's second result, so a slow handler lets the queue grow with the number of
  // devices and not of advertisements.
  void Push(ScanResult result) {
    {
      const std::lock_guard lock(mutex_);
      auto [entry, added] = waiting_.try_emplace(result.address);
      if (added) {
        order_.push_back(result.address);
        entry->second = std::move(result);
      } else {
        // Manufacturer data that has not been handed over yet stays, unless newer data replaces
        // it: the latest state of the device is what counts.
        result.manufacturer_data.merge(entry->second.manufacturer_data);
        // The merge above keeps the keys that the new result brings itself: waiting {1: a, 2: b}
        // and new {2: c} give {1: a, 2: c}.
        entry->second = std::move(result);
      }
    }
    changed_.notify_one();
  }

  // The next result, or none once the context has ended.
  std::optional<ScanResult> Pop(const Context& context) {
    std::unique_lock lock(mutex_);
    if (!context.Wait(lock, changed_, [this] { return !order_.empty(); })) return std::nullopt;
    const std::string address = std::move(order_.front());
    order_.pop_front();
    // Both containers hold the same addresses, so the entry exists. Taking it out lets the
    // device's next result line up again at the back.
    auto entry = waiting_.extract(address);
    return std::move(entry.mapped());
  }

  // Both are emptied under one lock, or Pop would find an address without its result.
  void Clear() {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    order_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, ScanResult> waiting_;
  std::deque<std::string> order_;
};

class BluezAdapter;

// The handler of one characteristic's notifications.
class Subscription {
 public:
  explicit Subscription(Characteristic::Handler handler) : handler_(std::move(handler)) {}

  // Runs the handler under the mutex, which is what makes End wait for it. A handler must
  // therefore not end its own subscription, for instance through DisableNotifications: it would
  // wait for itself.
  void Deliver(std::string_view value) {
    const std::lock_guard lock(mutex_);
    if (active_) handler_(value);
  }

  // Returns once no handler runs, and none will.
  void End() {
    const std::lock_guard lock(mutex_);
    active_ = false;
  }

 private:
  const Characteristic::Handler handler_;
  std::mutex mutex_;
  bool active_ = true;
};

class BluezCharacteristic final : public Characteristic {
 public:
  BluezCharacteristic(BluezAdapter& adapter, std::string path, std::string uuid)
      : adapter_(adapter), path_(std::move(path)), uuid_(std::move(uuid)) {}
  ~BluezCharacteristic() override;

  const std::string& Uuid() const override { return uuid_; }
  Status EnableNotifications(Handler handler) override;
  Status DisableNotifications() override;
  Result<std::string> Read() override;
  Status Write(std::string_view value) override;

 private:
  BluezAdapter& adapter_;
  const std::string path_;
  const std::string uuid_;
  std::mutex mutex_;
  // Null while notifications are off. The adapter's map and waiting notification jobs share its
  // ownership.
  std::shared_ptr<Subscription> subscription_;
};

// Names a connected device by its path. Destroying it sends nothing to BlueZ, so the device stays
// connected until Disconnect is called or the link ends.
class BluezConnection final : public Connection {
 public:
  BluezConnection(BluezAdapter& adapter, std::string path)
      : adapter_(adapter), path_(std::move(path)) {}

  Result<std::vector<std::string>> DiscoverServices(const Context& context) override;
  Result<std::vector<std::string>> DiscoverCharacteristics(std::string_view service_uuid) override;
  Result<std::unique_ptr<Characteristic>> OpenCharacteristic(
      std::string_view service_uuid, std::string_view characteristic_uuid) override;
  Status Disconnect() override;

 private:
  BluezAdapter& adapter_;
  const std::string path_;
};

class BluezAdapter final : public Adapter {
 public:
  explicit BluezAdapter(std::unique_ptr<Bus> bus)
      : bus_(std::move(bus)),
        connection_changes_(1, kWaitingConnectionChanges),
        notifications_(1, kWaitingNotifications) {}
  ~BluezAdapter() override;

  Status Open();

  void SetConnectionHandler(ConnectionHandler handler) override;
  Status StartScan(ScanHandler handler) override;
  Status StopScan() override;
  void AwaitScanEnd(const Context& context) override;
  Result<std::unique_ptr<Connection>> Connect(const Context& context,
                                              std::string_view address) override;

  // Returns after the reply has been read or the call has failed, which is why callers can pass
  // writers and readers that capture their locals by reference.
  Status CallAt(std::string_view path, std::string_view interface, std::string_view member,
                const MessageWriter& write = nullptr, const MessageReader& read = nullptr,
                Duration timeout = 10s) {
    return bus_->Call(kService, path, interface, member, write, read, timeout);
  }

  // What is known of the objects. For any thread.
  Status AwaitServicesResolved(const Context& context, const std::string& device_path);
  std::vector<std::string> ServiceUuids(const std::string& device_path) const;
  std::optional<std::string> FindService(const std::string& device_path,
                                         std::string_view uuid) const;
  std::vector<std::pair<std::string, std::string>> Characteristics(
      const std::string& service_path) const;

  void Subscribe(const std::string& path, std::shared_ptr<Subscription> subscription);
  void Unsubscribe(const std::string& path, const Subscription* subscription);

 private:
  // These run on the bus thread.
  int OnInterfacesAdded(sd_bus_message* message);
  int OnInterfacesRemoved(sd_bus_message* message);
  int OnPropertiesChanged(sd_bus_message* message);
  int ReadManagedObjects(sd_bus_message* message);
  void Apply(const std::string& path, std::string_view interface, const Properties& properties,
             bool added);

  void DeliverScanResults(const Context& context);
  void ReportConnection(const std::string& address, bool connected);

  std::unique_ptr<Bus> bus_;

  // Guards the object maps, the subscriptions and the two flags below. changed_ is notified after
  // the objects change.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, DeviceObject> devices_;
  std::map<std::string, ServiceObject> services_;
  std::map<std::string, CharacteristicObject> characteristics_;
  // Keyed by the characteristic's path, so a path has one subscription at a time and a later one
  // replaces it.
  std::map<std::string, std::shared_ptr<Subscription>> subscriptions_;
  bool adapter_found_ = false;
  bool powered_ = false;

  // Held while the handler runs, so that none runs once it has been replaced.
  std::mutex handler_mutex_;
  ConnectionHandler connection_handler_;
  // A single queue for all devices, so that a disconnection does not overtake the connection
  // before it. It is declared after the handler and mutex that its jobs use, and so is destroyed
  // before them.
  WorkQueue connection_changes_;
  WorkQueue notifications_;  // Of all characteristics, so each keeps its order.

  std::mutex delivery_mutex_;  // Held while a result is handed over.
  std::mutex scan_mutex_;
  std::condition_variable scan_changed_;
  // Shared, so that a delivery in progress keeps the handler alive after StopScan has cleared this
  // pointer.
  std::shared_ptr<ScanHandler> scan_handler_;  // Set while a scan runs.
  ScanQueue scan_results_;
  TaskGroup tasks_;
};

BluezCharacteristic::~BluezCharacteristic() {
  const std::lock_guard lock(mutex_);
  // BlueZ ends the notifications of a device that goes; one that stays is asked to.
  if (subscription_) adapter_.Unsubscribe(path_, subscription_.get());
}

Status BluezCharacteristic::EnableNotifications(Handler handler) {
  const std::lock_guard lock(mutex_);
  if (subscription_) return kErrAlreadySubscribed;
  auto subscription = std::make_shared<Subscription>(std::move(handler));
  // Registered before StartNotify, so that a value sent as soon as BlueZ starts finds its handler.
  // If the call fails, the registration is taken back and enabling can be tried again.
  adapter_.Subscribe(path_, subscription);
  if (const Status started = adapter_.CallAt(path_, kCharacteristicInterface, "StartNotify");
      !started) {
    adapter_.Unsubscribe(path_, subscription.get());
    return started;
  }
  subscription_ = std::move(subscription);
  return {};
}

Status BluezCharacteristic::DisableNotifications() {
  std::shared_ptr<Subscription> subscription;
  {
    const std::lock_guard lock(mutex_);
    if (!subscription_) return kErrNotSubscribed;
    // Given up before BlueZ is asked: the handler has ended even if StopNotify then fails, and a
    // second call returns kErrNotSubscribed.
    subscription = std::exchange(subscription_, nullptr);
    adapter_.Unsubscribe(path_, subscription.get());
  }
  return adapter_.CallAt(path_, kCharacteristicInterface, "StopNotify");
}

Result<std::string> BluezCharacteristic::Read() {
  std::string value;
  TRY(adapter_.CallAt(path_, kCharacteristicInterface, "ReadValue", AppendEmptyOptions,
                      [&value](sd_bus_message* reply) { return ReadBytes(reply, value); }));
  return value;
}

Status BluezCharacteristic::Write(std::string_view value) {
  return adapter_.CallAt(
      path_, kCharacteristicInterface, "WriteValue", [value](sd_bus_message* message) {
        // WriteValue takes the bytes first and the options after them; a failed append skips the
        // options and hands its status back.
        const int status = sd_bus_message_append_array(message, 'y', value.data(), value.size());
        return status < 0 ? status : AppendEmptyOptions(message);
      });
}

Result<std::vector<std::string>> BluezConnection::DiscoverServices(const Context& context) {
  // BlueZ adds the service objects some time after the connection is made, so a list taken before
  // they are resolved could be incomplete.
  TRY(adapter_.AwaitServicesResolved(context, path_), "services not resolved");
  return adapter_.ServiceUuids(path_);
}

Result<std::vector<std::string>> BluezConnection::DiscoverCharacteristics(
    std::string_view service_uuid) {
  // The comparison is exact and the adapter keeps UUIDs in upper case, so callers must pass them
  // in upper case too. A service that has not been resolved yet is reported as not found.
  const std::optional<std::string> service = adapter_.FindService(path_, service_uuid);
  if (!service) return Error(fmt::format("service {} not found", service_uuid));
  std::vector<std::string> uuids;
  for (auto& [path, uuid] : adapter_.Characteristics(*service)) uuids.push_back(std::move(uuid));
  return uuids;
}

Result<std::unique_ptr<Characteristic>> BluezConnection::OpenCharacteristic(
    std::string_view service_uuid, std::string_view characteristic_uuid) {
  const std::optional<std::string> service = adapter_.FindService(path_, service_uuid);
  if (!service) return Error(fmt::format("service {} not found", service_uuid));
  for (auto& [path, uuid] : adapter_.Characteristics(*service)) {
    // When two characteristics of the service share a UUID, the one whose path sorts first is
    // opened.
    if (uuid == characteristic_uuid) {
      return std::unique_ptr<Characteristic>(
          std::make_unique<BluezCharacteristic>(adapter_, std::move(path), std::move(uuid)));
    }
  }
  return Error(fmt::format("characteristic {} not found", characteristic_uuid));
}

Status BluezConnection::Disconnect() {
  return adapter_.CallAt(path_, kDeviceInterface, "Disconnect");
}

BluezAdapter::~BluezAdapter() {
  // The delivery task is stopped first. The bus is then closed by hand, because as the first
  // member it would otherwise be destroyed last, after the maps and queues that its signal
  // handlers use.
  tasks_.Stop();
  bus_.reset();  // No signal arrives after this.
}

Status BluezAdapter::Open() {
  // Binds a member function to this adapter, in the form of callback that the bus takes.
  const auto on = [this](int (BluezAdapter::*handler)(sd_bus_message*)) {
    return [this, handler](sd_bus_message* message) { return (this->*handler)(message); };
  };
  // Signals first, so that nothing falls between the listing and them.
  TRY(bus_->AddMatch(
      fmt::format("type='signal',sender='{}',interface='{}',member='InterfacesAdded'", kService,
                  kObjectManagerInterface),
      on(&BluezAdapter::OnInterfacesAdded)));
  TRY(bus_->AddMatch(
      fmt::format("type='signal',sender='{}',interface='{}',member='InterfacesRemoved'", kService,
                  kObjectManagerInterface),
      on(&BluezAdapter::OnInterfacesRemoved)));
  // path_namespace matches the adapter's path and everything below it, which leaves out the
  // devices of other adapters.
  TRY(bus_->AddMatch(fmt::format("type='signal',sender='{}',interface='{}',member='"
                                 "PropertiesChanged',path_namespace='{}'",
                                 kService, kPropertiesInterface, kAdapterPath),
                     on(&BluezAdapter::OnPropertiesChanged)));
  // The listing ends in Apply just as the signals do, so an object that arrives both ways updates
  // one entry.
  TRY(CallAt("/", kObjectManagerInterface, "GetManagedObjects", nullptr,
             on(&BluezAdapter::ReadManagedObjects)),
      "BlueZ cannot be reached");

  bool powered = false;
  {
    const std::lock_guard lock(mutex_);
    // Apply has set adapter_found_ during the listing, so the flag is settled once that call has
    // returned.
    if (!adapter_found_) return Error(fmt::format("no adapter {}", kAdapterPath));
    powered = powered_;
  }
  if (!powered) {
    TRY(CallAt(kAdapterPath, kPropertiesInterface, "Set",
               [](sd_bus_message* message) {
                 // sd-bus takes a variant as the type of its content followed by the value: here
                 // b, and an int for the boolean.
                 return sd_bus_message_append(message, "ssv", "org.bluez.Adapter1", "Powered", "b",
                                              1);
               }),
        "cannot power the adapter on");
  }
  // Started as the last step, so an Open that fails earlier leaves no task running.
  return tasks_.Spawn([this](const Context& context) { DeliverScanResults(context); });
}

// Waits for a handler that is running, so the former one is no longer used once this returns. A
// connection handler must not call it, as it already runs under this mutex.
void BluezAdapter::SetConnectionHandler(ConnectionHandler handler) {
  const std::lock_guard lock(handler_mutex_);
  connection_handler_ = std::move(handler);
}

void BluezAdapter::ReportConnection(const std::string& address, bool connected) {
  const std::lock_guard lock(handler_mutex_);
  if (connection_handler_) connection_handler_(address, connected);
}

Status BluezAdapter::StartScan(ScanHandler handler) {
  const std::lock_guard lock(scan_mutex_);
  if (scan_handler_) return kErrScanRunning;

  // Limits discovery to Low Energy and asks for repeated advertisements as well, so that a device
  // which stays in range keeps producing results. The 2 is the number of dictionary entries that
  // follow.
  TRY(CallAt(kAdapterPath, kAdapterInterface, "SetDiscoveryFilter", [](sd_bus_message* message) {
    return sd_bus_message_append(message, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b",
                                 1);
  }));
  // Drops what is still queued from before, so that it does not reach the new handler.
  scan_results_.Clear();
  scan_handler_ = std::make_shared<ScanHandler>(std::move(handler));
  if (const Status started = CallAt(kAdapterPath, kAdapterInterface, "StartDiscovery"); !started) {
    // Without this, the next StartScan would be refused with kErrScanRunning although no discovery
    // runs.
    scan_handler_ = nullptr;
    return started;
  }
  return {};
}

Status BluezAdapter::StopScan() {
  std::shared_ptr<ScanHandler> handler;
  {
    const std::lock_guard lock(scan_mutex_);
    if (!scan_handler_) return kErrNotScanning;
    handler = std::exchange(scan_handler_, nullptr);
    scan_results_.Clear();
  }
  // scan_mutex_ is free again from here on. DeliverScanResults takes it while holding
  // delivery_mutex_, so waiting for delivery_mutex_ with it held could deadlock. A scan handler
  // must not call StopScan, since it runs under delivery_mutex_ and would wait for itself.
  scan_changed_.notify_all();
  // A result that is being handed over when the scan stops is the last.
  { const std::lock_guard delivering(delivery_mutex_); }
  return CallAt(kAdapterPath, kAdapterInterface, "StopDiscovery");
}

// Returns at once when no scan runs. The outcome of the wait is dropped, so a caller that must
// know whether the scan or its context ended has to ask the context.
void BluezAdapter::AwaitScanEnd(const Context& context) {
  std::unique_lock lock(scan_mutex_);
  context.Wait(lock, scan_changed_, [this] { return scan_handler_ == nullptr; }).Ignore();
}

void BluezAdapter::DeliverScanResults(const Context& context) {
  while (const std::optional<ScanResult> result = scan_results_.Pop(context)) {
    // Taken before the handler is read. StopScan clears the handler and then passes through this
    // mutex, so a result either finds no handler and is dropped, or is handed over in full before
    // StopScan goes on.
    const std::lock_guard delivering(delivery_mutex_);
    std::shared_ptr<ScanHandler> handler;
    {
      const std::lock_guard lock(scan_mutex_);
      handler = scan_handler_;
    }
    if (handler) (*handler)(*result);
  }
}

Result<std::unique_ptr<Connection>> BluezAdapter::Connect(const Context& context,
                                                          std::string_view address) {
  std::string path;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [device_path, device] : devices_) {
      // Addresses are stored in upper case and compared exactly, so the caller's must be in upper
      // case too.
      if (device.address == address) path = device_path;
    }
  }
  if (path.empty()) return Error(fmt::format("device {} not found", address));

  Duration timeout = kConnectTimeout;
  // The shorter of the two limits wins: with 5 s left the call gets 5 s, with 60 s left it gets 20
  // s.
  if (const Deadline deadline = context.GetDeadline(); deadline != kNoDeadline) {
    timeout =
        std::min(timeout, std::max<Duration>(0s, std::chrono::duration_cast<Duration>(
                                                     deadline - std::chrono::steady_clock::now())));
  }
  const Status connected = CallAt(path, kDeviceInterface, "Connect", nullptr, nullptr, timeout);
  if (!connected) {
    // BlueZ may connect all the same once the call has failed or run out of time, and a connected
    // sensor advertises no more: it would never be tried again.
    if (const Status disconnected = CallAt(path, kDeviceInterface, "Disconnect"); !disconnected) {
      return connected.error().Wrap("{}, and then it could not be disconnected",
                                    disconnected.error().Text());
    }
    return connected.error();
  }
  return std::unique_ptr<Connection>(std::make_unique<BluezConnection>(*this, path));
}

// A device that is no longer listed ends the wait as well, and with success, because no signal
// about it may follow. The service list read afterwards can then be empty.
Status BluezAdapter::AwaitServicesResolved(const Context& context, const std::string& path) {
  std::unique_lock lock(mutex_);
  return context.Wait(lock, changed_, [&] {
    const auto device = devices_.find(path);
    return device == devices_.end() || device->second.services_resolved;
  });
}

std::vector<std::string> BluezAdapter::ServiceUuids(const std::string& device_path) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> uuids;
  for (const auto& [path, service] : services_) {
    if (service.device_path == device_path) uuids.push_back(service.uuid);
  }
  return uuids;
}

std::optional<std::string> BluezAdapter::FindService(const std::string& device_path,
                                                     std::string_view uuid) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [path, service] : services_) {
    if (service.device_path == device_path && service.uuid == uuid) return path;
  }
  return std::nullopt;
}

// Gives copies, so the caller can walk through them, and move from them, while signals change the
// map.
std::vector<std::pair<std::string, std::string>> BluezAdapter::Characteristics(
    const std::string& service_path) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& [path, characteristic] : characteristics_) {
    if (characteristic.service_path == service_path) found.emplace_back(path, characteristic.uuid);
  }
  return found;
}

void BluezAdapter::Subscribe(const std::string& path, std::shared_ptr<Subscription> subscription) {
  std::shared_ptr<Subscription> replaced;
  {
    const std::lock_guard lock(mutex_);
    // A path without a subscription gets a null entry first, so the exchange then returns null and
    // there is nothing to end.
    replaced = std::exchange(subscriptions_[path], std::move(subscription));
  }
  // Done without mutex_: End waits for a running handler, and that handler may need mutex_ itself
  // if it calls into the adapter.
  if (replaced) replaced->End();
}

void BluezAdapter::Unsubscribe(const std::string& path, const Subscription* subscription) {
  std::shared_ptr<Subscription> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find(path);
    // Compared by pointer, so that an owner removes just its own subscription. If a second
    // characteristic object has subscribed to the same path, destroying the first leaves the
    // second's handler in place.
    if (found == subscriptions_.end() || found->second.get() != subscription) return;
    removed = std::move(found->second);
    subscriptions_.erase(found);
  }
  removed->End();
}

// Works in two steps. Under mutex_ it updates the mirror and notes in locals what has to be
// reported; after releasing it, it feeds the queues, so that mutex_ and scan_mutex_ are not held
// together. `added` is true for listed and new objects, and false for property changes.
void BluezAdapter::Apply(const std::string& path, std::string_view interface,
                         const Properties& properties, bool added) {
  std::optional<ScanResult> scanned;
  std::optional<bool> connection_change;
  std::string address;
  std::shared_ptr<Subscription> subscription;
  {
    const std::lock_guard lock(mutex_);
    if (interface == kAdapterInterface && path == kAdapterPath) {
      adapter_found_ = true;
      if (properties.powered) powered_ = *properties.powered;
    } else if (interface == kDeviceInterface && IsBelow(path, kAdapterPath)) {
      DeviceObject& device = devices_[path];
      if (properties.address) device.address = AsciiUpper(*properties.address);
      if (properties.name) device.name = *properties.name;
      if (properties.services_resolved) device.services_resolved = *properties.services_resolved;
      // Compared with the mirror, so that a repeated value is not reported again: true, true,
      // false gives two changes.
      if (properties.connected && *properties.connected != device.connected) {
        device.connected = *properties.connected;
        // An object that is already connected when it is first listed is just recorded; the
        // handler hears of later changes.
        if (!added) connection_change = device.connected;
      }
      address = device.address;
      // A new signal strength counts as a sighting even without data. Its manufacturer data is
      // then empty, and ScanQueue fills it from a result that still waits. A signal with nothing
      // but a connection change yields no result.
      if (added || properties.manufacturer_data || properties.name || properties.rssi) {
        scanned = ScanResult{device.address, device.name,
                             properties.manufacturer_data.value_or(ManufacturerData())};
      }
    } else if (interface == kServiceInterface) {
      ServiceObject& service = services_[path];
      if (properties.uuid) service.uuid = AsciiUpper(*properties.uuid);
      if (properties.device) service.device_path = *properties.device;
    } else if (interface == kCharacteristicInterface) {
      CharacteristicObject& characteristic = characteristics_[path];
      if (properties.uuid) characteristic.uuid = AsciiUpper(*properties.uuid);
      if (properties.service) characteristic.service_path = *properties.service;
      if (properties.value && !added) {
        const auto found = subscriptions_.find(path);
        if (found != subscriptions_.end()) subscription = found->second;
      }
    }
  }
  // Wakes AwaitServicesResolved, which looks at its own device again.
  changed_.notify_all();

  // The address stays empty until BlueZ has sent one for this path. The queue is keyed by address,
  // so such a result is left out.
  if (scanned && !address.empty()) {
    const std::lock_guard lock(scan_mutex_);
    if (scan_handler_) scan_results_.Push(std::move(*scanned));
  }
  if (connection_change) {
    // Address and state are copied into the job, because devices_ may already show a newer state,
    // or no device, when it runs.
    const auto job = [this, address, connected = *connection_change](const Context&) {
      ReportConnection(address, connected);
    };
    if (!connection_changes_.Add(job))
      fmt::print(stderr, "connection change of {} lost\n", address);
  }
  if (subscription) {
    // The job shares the subscription, so it stays valid if it is ended while the job waits;
    // Deliver then drops the value. The value can be read here because a subscription is picked up
    // just when one is present.
    const auto job = [subscription, value = *properties.value](const Context&) {
      subscription->Deliver(value);
    };
    if (!notifications_.Add(job)) fmt::print(stderr, "notification of {} lost\n", path);
  }
}

int BluezAdapter::ReadManagedObjects(sd_bus_message* message) {
  return ReadObjects(message, [this](const std::string& path, std::string_view interface,
                                     const Properties& properties) {
    Apply(path, interface, properties, /*added=*/true);
  });
}

int BluezAdapter::OnInterfacesAdded(sd_bus_message* message) {
  return ReadAddedInterfaces(message, [this](const std::string& path, std::string_view interface,
                                             const Properties& properties) {
    Apply(path, interface, properties, /*added=*/true);
  });
}

int BluezAdapter::OnInterfacesRemoved(sd_bus_message* message) {
  std::string path;
  std::vector<std::string> interfaces;
  if (const int status = ReadRemovedInterfaces(message, path, interfaces); status < 0) {
    return status;
  }

  // A device removed while the mirror shows it as connected is reported as disconnected from here.
  // If Connected had turned false before, Apply has reported that already and nothing is sent
  // twice. The address is copied because the entry is erased next.
  std::optional<std::string> disconnected;
  {
    const std::lock_guard lock(mutex_);
    for (const std::string& interface : interfaces) {
      if (interface == kDeviceInterface) {
        const auto device = devices_.find(path);
        if (device != devices_.end() && device->second.connected) {
          disconnected = device->second.address;
        }
        if (device != devices_.end()) devices_.erase(device);
      } else if (interface == kServiceInterface) {
        services_.erase(path);
      } else if (interface == kCharacteristicInterface) {
        // The subscription for this path stays in its map until its characteristic ends it.
        characteristics_.erase(path);
      }
    }
  }
  changed_.notify_all();
  if (disconnected) {
    const auto job = [this, address = *disconnected](const Context&) {
      ReportConnection(address, false);
    };
    if (!connection_changes_.Add(job)) fmt::print(stderr, "disconnection lost\n");
  }
  return 0;
}

int BluezAdapter::OnPropertiesChanged(sd_bus_message* message) {
  const char* path = sd_bus_message_get_path(message);
  std::string interface;
  Properties properties;
  if (const int status = ReadChangedProperties(message, interface, properties); status < 0) {
    return status;
  }
  // With `added` false, Apply passes on connection changes and characteristic values, which it
  // holds back for listed objects.
  if (path != nullptr) Apply(path, interface, properties, /*added=*/false);
  return 0;
}

}  // namespace

Result<std::unique_ptr<Adapter>> OpenDefaultAdapter() {
  // If Open fails, the error is returned and the adapter is destroyed along with its bus, so the
  // caller does not get one that is half set up.
  auto adapter = std::make_unique<BluezAdapter>(TRY(Bus::OpenSystem()));
  TRY(adapter->Open());
  return std::unique_ptr<Adapter>(std::move(adapter));
}

}  // namespace velmor::ble
