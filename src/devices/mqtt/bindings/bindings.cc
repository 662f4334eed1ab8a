/*
 * Presents the stored virtual devices as bindings, reading through the manager's Use and writing
 * through its Change. Records pass through ParseVirtualDevice on their way out, and through
 * VirtualDeviceRecord and JSON encoding on their way in. GetAll keeps its last listing for reuse
 * and GetEnabledFor filters a copy of it, while Get, Change and Delete look up the one record
 * afresh.
 */
#include "devices/mqtt/bindings/bindings.h"

#include "devices/common/errors/domain_error.h"
#include "net/http/status.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

using devices::Binding;

Result<Binding> ReadBinding(const Tables& tables, std::string_view id) {
  const Result<Value> record = tables.virtual_devices.Get(id);
  // Just a missing record becomes the domain's not-found error; other failures pass on as they
  // are.
  if (record.Is(kErrNotFound)) return devices::ResourceNotFound("virtual device", id);
  return ParseVirtualDevice(TRY(record));
}

}  // namespace

Result<std::vector<Binding>> Bindings::GetAll() const {
  return manager_.Use([this](const Tables& tables) -> Result<std::vector<Binding>> {
    if (!last_reading_ || last_reading_->version != manager_.Version()) {
      // A reload may also follow a store put in place of the one that was open.
      Result<std::unique_ptr<storage::Storage>> store = tables.virtual_devices.Open();
      // Replaces the whole reading, so its generation is empty and the next listing is read from
      // the table. A store that fails to open stays null until the version moves; until then each
      // call lists the table anew.
      last_reading_ = {.version = manager_.Version(), .store = store ? std::move(*store) : nullptr};
    }
    const auto generation = [this]() -> std::optional<uint64_t> {
      if (!last_reading_->store) return std::nullopt;
      const Result<uint64_t> taken = last_reading_->store->Generation();
      return taken ? std::optional(*taken) : std::nullopt;
    };
    const std::optional<uint64_t> before = generation();
    // The first test matters: two empty generations compare equal, and would pass off a listing
    // that was never taken as a current one.
    if (before && before == last_reading_->generation) return last_reading_->bindings;

    std::vector<Binding> bindings;
    for (const Value& record : TRY(tables.virtual_devices.GetAll())) {
      if (const Result<Binding> binding = ParseVirtualDevice(record)) bindings.push_back(*binding);
    }
    // Kept only when the store stayed as it was throughout, so that a commit meanwhile, or one
    // broken off by a crash that the listing undid, counts next time. A store that cannot tell is
    // read anew for every call.
    if (before && generation() == before) {
      last_reading_->generation = before;
      last_reading_->bindings = bindings;
    }
    return bindings;
  });
}

Result<std::vector<Binding>> Bindings::GetEnabledFor(std::string_view device_id) const {
  std::vector<Binding> bindings = TRY(GetAll());
  std::erase_if(bindings, [device_id](const Binding& binding) {
    return binding.device_id != device_id || !binding.enabled;
  });
  return bindings;
}

Result<Binding> Bindings::Get(std::string_view id) const {
  return manager_.Use([id](const Tables& tables) { return ReadBinding(tables, id); });
}

Result<Binding> Bindings::Create(const NewBinding& wanted) const {
  if (wanted.device_id.empty()) return devices::ParameterError("device id", "is required");
  if (wanted.kind_id.empty()) return devices::ParameterError("kind id", "is required");

  // No id is set here; the answer is parsed from the record that the store returns.
  const Binding binding{.device_id = wanted.device_id,
                        .kind_id = wanted.kind_id,
                        .area_id = wanted.area_id,
                        .layer_id = wanted.layer_id,
                        .name = wanted.name};
  const std::string body = TRY(json::Encode(VirtualDeviceRecord(binding)));
  return manager_.Change([&body](const Tables& tables) -> Result<Binding> {
    return ParseVirtualDevice(TRY(tables.virtual_devices.Create(body)));
  });
}

Result<Binding> Bindings::Change(std::string_view id, const devices::BindingChange& change) const {
  return manager_.Change([&](const Tables& tables) -> Result<Binding> {
    // Reading and writing lie within one call of the manager's Change, so the change is applied to
    // the record as that call finds it.
    Binding binding = TRY(ReadBinding(tables, id));
    binding.Apply(change);
    const std::string body = TRY(json::Encode(VirtualDeviceRecord(binding)));
    return ParseVirtualDevice(TRY(tables.virtual_devices.Modify(id, body)));
  });
}

Status Bindings::Delete(std::string_view id) const {
  return manager_.Change([id](const Tables& tables) -> Status {
    // Looked up first so that an unknown id is reported as not found; a failure of the deletion
    // itself is marked as a bad request.
    TRY(ReadBinding(tables, id));
    const Status deleted = tables.virtual_devices.Delete(id);
    return deleted ? deleted : http::WithStatus(http::kBadRequest, deleted.error());
  });
}

}  // namespace velmor::mqtt_manager
