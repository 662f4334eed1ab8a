/*
 * Creates, changes and deletes the bindings of one family, and keeps the shared LinkCounts in step
 * with the table. A change is written to the store first, then counted if it switched the binding,
 * and both happen under the mutex. The family's callbacks run after the mutex is released.
 * Update(), UpdateMany() and SetEnabled() all go through Apply().
 */
#include "devices/common/store/bindings.h"

#include <utility>

#include "base/uuid.h"
#include "platform/log/log.h"

namespace velmor::devices {
namespace {

Error AsItIs(const Error& cause) { return cause; }

}  // namespace

Bindings::Bindings(BindingStore store, LinkCounts& links, BindingFamily family)
    : store_(std::move(store)), links_(links), family_(std::move(family)) {}

Status Bindings::Load() {
  const std::lock_guard lock(mutex_);
  for (const Binding& binding : TRY(store_.GetAll())) {
    // Counting only adds, so loading again without first invalidating the LinkCounts would count
    // each enabled binding twice.
    if (binding.enabled) Count(binding);
  }
  return {};
}

Result<Binding> Bindings::Create(Binding binding) {
  TRY(binding.CheckTextLengths());
  // Comes before the checks below, so that presence and duplicates are judged by the form of the
  // id that is stored.
  if (family_.device_id_form) binding.device_id = family_.device_id_form(binding.device_id);
  if (!family_.is_present(binding.device_id)) return kErrDeviceNotFound;
  // Whatever the caller put in these three fields is replaced. A new binding starts disabled, and
  // so needs no counting.
  binding.id = Uuid::Random().ToString();
  binding.enabled = false;
  binding.num_order = 0;

  {
    // Held over both the lookup and the insertion, or two calls at once could each find the pair
    // free and store it twice.
    const std::lock_guard lock(mutex_);
    if (TRY(store_.FindByIds(binding.device_id, binding.kind_id))) return kErrVirtualDeviceExist;
    TRY(store_.Create(binding));
  }
  if (family_.on_created) family_.on_created(binding.device_id);
  return binding;
}

Result<Binding> Bindings::Update(const std::string& id, const BindingChange& change) {
  // Both branches fit SaveFailure because the lambda captures nothing. It logs the cause and
  // returns a general text in its place.
  const SaveFailure describe = family_.reports_store_errors ? AsItIs : [](const Error& cause) {
    log::Error("App - Failed to save virtual device change - {}", cause);
    return Error("unable to save virtual device change");
  };
  // One change gives one binding, so front() has an element once Apply() has succeeded.
  return TRY(Apply({{id, change}}, describe)).front();
}

Result<std::vector<Binding>> Bindings::UpdateMany(const Changes& changes) {
  return Apply(
      changes, family_.reports_store_errors ? AsItIs : [](const Error& cause) {
        log::Error("App - Failed to save virtual device changes - {}", cause);
        return Error("unable to save virtual device changes");
      });
}

Result<Binding> Bindings::SetEnabled(const std::string& id, bool enabled) {
  const Changes changes = {{id, {.enabled = enabled}}};
  return TRY(Apply(changes, AsItIs)).front();
}

Status Bindings::Delete(std::string_view id) {
  std::unique_lock lock(mutex_);
  // Read before it is deleted, for its device and its enabled flag; an unknown id fails here.
  Binding binding = TRY(store_.Get(id));
  TRY(store_.Delete(id));
  // Clears the flag and tests its old value: an enabled binding is counted out as disabled, and
  // one that was disabled already was never in the counts.
  if (std::exchange(binding.enabled, false)) Count(binding);
  lock.unlock();

  Announce(binding);
  return {};
}

Result<std::vector<Binding>> Bindings::Apply(const Changes& changes, SaveFailure describe) {
  // Checks the texts of all changes before anything is read or written, so one that is too long
  // rejects the whole list.
  for (const auto& [id, change] : changes) TRY(CheckTextLengths(change));
  std::unique_lock lock(mutex_);
  std::vector<Binding> before;
  std::vector<Binding> after;
  for (const auto& [id, change] : changes) {
    Binding binding = TRY(store_.Get(id));
    before.push_back(binding);
    binding.Apply(change);
    after.push_back(std::move(binding));
  }

  // Changes that alter nothing cost no write, but are still announced below.
  if (after != before) {
    if (const Status saved = store_.Update(after); !saved) return describe(saved.error());
  }
  // Runs only after a successful save, so a failed one leaves the counts alone. Going from
  // disabled to enabled counts once; a change that leaves the flag as it was counts nothing.
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].enabled != before[i].enabled) Count(after[i]);
  }
  lock.unlock();

  for (const Binding& binding : after) Announce(binding);
  return after;
}

void Bindings::Count(const Binding& binding) {
  // The flag holds the new state and picks the direction. Callers hold the mutex and call this
  // only for a real switch, or at loading.
  if (binding.enabled) {
    links_.VirtualDeviceEnabled(binding);
  } else {
    links_.VirtualDeviceDisabled(binding);
  }
  log::ProcessLogger().Print(family_.switch_level, "Virtual {} {}, {}, {}", family_.noun,
                             binding.enabled ? "enabled" : "disabled", binding.device_id,
                             binding.kind_id);
}

void Bindings::Announce(const Binding& binding) const {
  // The callback is optional, and gets the device's id rather than the binding's.
  if (family_.on_changed) family_.on_changed(binding.device_id);
}

}  // namespace velmor::devices
