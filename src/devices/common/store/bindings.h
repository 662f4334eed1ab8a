// The operations on the bindings of one family of devices, which keep the stored bindings, the link
// counts and the devices themselves in step.

#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/common/link_counts.h"
#include "devices/common/store/binding_store.h"
#include "platform/log/entry.h"

namespace velmor::devices {

struct BindingFamily {
  // What a binding is called in the line that tells of its switch, "Virtual zigbee device enabled,
  // DEVICE, KIND", and the level of that line: the managers' clients and logs know each by its own.
  std::string_view noun;
  log::Level switch_level = log::Level::kInfo;

  // Whether the device is there to be bound.
  std::function<bool(const std::string& device_id)> is_present;

  // Optional. Called after each operation on a binding of the device but its creation, whether or
  // not a count has changed, and under no lock: it may switch the device and wait for that.
  std::function<void(const std::string& device_id)> on_changed = nullptr;

  // Optional. The one form in which the family stores a device id, from any that a client sends.
  std::function<std::string(std::string_view device_id)> device_id_form = nullptr;

  // Optional. Called after a binding of the device has been created, under no lock.
  std::function<void(const std::string& device_id)> on_created = nullptr;

  // Whether a change that the store refuses fails with the store's own error. Otherwise the error
  // is logged, and the change fails with "unable to save virtual device change(s)".
  bool reports_store_errors = false;
};

// All methods may be called from any thread; changes run one at a time. Those that take an id fail
// with kErrVirtualDeviceNotFound, and a failure changes nothing.
class Bindings {
 public:
  using Changes = std::map<std::string, BindingChange>;

  // `links` may be shared with other families, and must outlive this.
  Bindings(BindingStore store, LinkCounts& links, BindingFamily family);

  // Counts the enabled bindings in. Called once, before anything else.
  Status Load();

  const BindingStore& GetStore() const { return store_; }

  // Stores `binding` under a new id, disabled and without an order. Fails with kErrDeviceNotFound,
  // with kErrVirtualDeviceExist when its device and kind are bound already, and with
  // kErrBindingTextTooLong, as a change does too.
  Result<Binding> Create(Binding binding);

  // Each gives the bindings as they are afterwards.
  Result<Binding> Update(const std::string& id, const BindingChange& change);
  // Changes them together or not at all: an id that no binding has fails with
  // kErrVirtualDeviceNotFound and changes nothing.
  Result<std::vector<Binding>> UpdateMany(const Changes& changes);
  Result<Binding> SetEnabled(const std::string& id, bool enabled);

  Status Delete(std::string_view id);

 private:
  // What a failure of the store is to be reported as.
  using SaveFailure = Error (*)(const Error& cause);

  Result<std::vector<Binding>> Apply(const Changes& changes, SaveFailure describe);
  void Count(const Binding& binding);
  void Announce(const Binding& binding) const;

  const BindingStore store_;
  LinkCounts& links_;
  const BindingFamily family_;
  std::mutex mutex_;
};

}  // namespace velmor::devices
