#include "devices/analytics/registry.h"

#include <algorithm>

#include "platform/log/log.h"
#include "value/json.h"

namespace velmor::analytics {
namespace {

constexpr std::string_view kServerDecodeError = "IVAR Server unmarshal error. ERR : ";
constexpr std::string_view kCameraDecodeError = "iPRO Camera unmarshal error. ERR : ";

template <typename T>
Result<std::vector<T>> DecodeAll(const storage::Storage& store) {
  std::vector<T> records;
  for (const storage::ListItem& item : TRY(store.List())) {
    Result<T> record = json::Decode<T>(item.body);
    if (record) records.push_back(std::move(*record));
  }
  return records;
}

// Sorted by order, then layer, then area; equal ones keep the store's order.
void SortBindings(std::vector<BoundServer>& bindings) {
  std::ranges::stable_sort(bindings, [](const BoundServer& left, const BoundServer& right) {
    return std::tie(left.num_order, left.layer_id, left.area_id) <
           std::tie(right.num_order, right.layer_id, right.area_id);
  });
}

// What an update takes from the request besides the nodes, whatever the record was before.
void TakeValues(Server& record, const Server& request, std::string_view type) {
  record.name = request.name;
  record.key = request.key;
  record.total_channels = request.total_channels;
  record.storage_type = request.storage_type;
  record.type = std::string(type);
}

}  // namespace

const Server* Caches::FindByKey(std::string_view key) const {
  const auto found = by_key.find(key);
  return found == by_key.end() ? nullptr : &devices[found->second];
}

Registry::Registry(std::unique_ptr<storage::Storage> devices,
                   std::unique_ptr<storage::Storage> bindings)
    : devices_(std::move(devices)),
      bindings_(std::move(bindings)),
      caches_(std::make_shared<const Caches>()) {}

void Registry::Reload() {
  const std::lock_guard lock(mutex_);
  ReloadLocked();
}

void Registry::ReloadLocked() const {
  auto caches = std::make_shared<Caches>();
  // A store that cannot be listed now, say while another process holds it locked, keeps what was
  // cached of it: an empty cache would drop every event and show no devices, and stay so until
  // the next change. The next look at the caches tries again.
  if (Result<std::vector<Server>> devices = DecodeAll<Server>(*devices_)) {
    caches->devices = std::move(*devices);
  } else {
    log::Error("the servers and cameras cannot be read: {}", devices.error());
    caches->devices = caches_->devices;
    caches->listed = devices.error();
  }
  for (size_t index = 0; index < caches->devices.size(); ++index) {
    caches->by_key[caches->devices[index].key] = index;
  }
  if (Result<std::vector<BoundServer>> bindings = DecodeAll<BoundServer>(*bindings_)) {
    caches->bindings = std::move(*bindings);
    SortBindings(caches->bindings);
  } else {
    log::Error("the virtual servers cannot be read: {}", bindings.error());
    caches->bindings = caches_->bindings;
    if (caches->listed) caches->listed = bindings.error();
  }
  caches_ = std::move(caches);
  built_ = std::chrono::steady_clock::now();
}

std::shared_ptr<const Caches> Registry::Snapshot() const {
  // Not at every event: a store held locked makes each listing wait for its lock.
  constexpr std::chrono::seconds kRetryPause{1};
  const std::lock_guard lock(mutex_);
  if (!caches_->listed && std::chrono::steady_clock::now() - built_ >= kRetryPause) {
    ReloadLocked();
  }
  return caches_;
}

std::vector<Server> Registry::Listed(bool cameras) const {
  const std::shared_ptr<const Caches> caches = Snapshot();
  std::vector<Server> listed;
  for (const Server& device : caches->devices) {
    if (cameras ? device.IsCamera() : device.IsServer()) listed.push_back(device);
  }
  std::ranges::stable_sort(listed, {}, &Server::name);
  return listed;
}

std::vector<Server> Registry::Servers() const { return Listed(false); }
std::vector<Server> Registry::Cameras() const { return Listed(true); }

Result<Server> Registry::Create(Server record) {
  record.ident = NewIdentifier();
  const std::lock_guard lock(mutex_);
  TRY(storage::CreateJson(*devices_, record.ident, record));
  ReloadLocked();
  return record;
}

Result<Server> Registry::CreateServer(const Server& request) {
  return Create({.name = request.name,
                 .type = std::string(kServerType),
                 .key = request.key,
                 .url = request.url,
                 .total_channels = request.total_channels,
                 .nodes = ServerChannels(request.name, request.total_channels)});
}

Result<Server> Registry::AddCamera(const Server& request) {
  return Create({.name = request.name,
                 .type = std::string(kCameraType),
                 .key = request.key,
                 .total_channels = request.total_channels,
                 .nodes = CameraChannels(request.name, request.total_channels)});
}

Result<Server> Registry::Get(std::string_view ident) const {
  const std::lock_guard lock(mutex_);
  const std::string body = TRY(devices_->Read(ident));
  Server record;
  if (const Status decoded = json::DecodeInto(body, record); !decoded) {
    log::Error("{}{}", kServerDecodeError, decoded.error());
  }
  return record;
}

Result<Server> Registry::Update(std::string_view ident, std::string_view decode_error_label,
                                const std::function<void(Server&)>& change) {
  const std::lock_guard lock(mutex_);
  const std::string body = TRY(devices_->Read(ident));
  Result<Server> record = json::Decode<Server>(body);
  if (!record) {
    log::Error("{}{}", decode_error_label, record.error());
    return record.error();
  }
  change(*record);
  TRY(storage::UpdateJson(*devices_, ident, *record));
  ReloadLocked();
  return record;
}

Result<Server> Registry::UpdateServer(std::string_view ident, const Server& request) {
  return Update(ident, kServerDecodeError, [&request](Server& record) {
    record.nodes = UpdatedServerChannels(record.nodes, request.name, request.total_channels);
    record.url = request.url;
    TakeValues(record, request, kServerType);
  });
}

Result<Server> Registry::UpdateCamera(std::string_view ident, const Server& request) {
  return Update(ident, kCameraDecodeError, [&request](Server& record) {
    record.nodes = UpdatedCameraChannels(record.nodes, request.name, request.total_channels);
    TakeValues(record, request, kCameraType);  // A camera keeps the URL that it had.
  });
}

Status Registry::Delete(std::string_view ident) {
  const std::lock_guard bindings_lock(binding_mutex_);
  const std::lock_guard lock(mutex_);
  // A body that does not decode gives the nodes that it decoded as far as it did.
  Server record;
  if (const Result<std::string> body = devices_->Read(ident)) {
    (void)json::DecodeInto(*body, record);
  }
  std::vector<std::string> bound;
  for (const storage::ListItem& item : TRY(bindings_->List())) {
    const Result<BoundServer> binding = json::Decode<BoundServer>(item.body);
    if (binding && record.FindNode(binding->device_id) != nullptr) bound.push_back(item.id);
  }
  TRY(devices_->Delete(ident));
  Status unbound = {};
  for (const std::string& id : bound) {
    if (Status deleted = bindings_->Delete(id); !deleted && unbound) unbound = std::move(deleted);
  }
  ReloadLocked();
  return unbound;
}

}  // namespace velmor::analytics
