// The stored virtual devices in the form in which the control manager handles the bindings of every
// device manager. A change made here leaves a record with only the members of that form.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/common/binding.h"
#include "devices/mqtt/core/manager.h"
#include "platform/storage/storage.h"

namespace velmor::mqtt_manager {

struct NewBinding {
  std::string device_id;  // Of a topic or of a webhook endpoint.
  std::string kind_id;
  std::string area_id;
  std::string layer_id;
  std::string name;

  static constexpr auto kFields =
      Fields(Field("DeviceId", &NewBinding::device_id), Field("KindId", &NewBinding::kind_id),
             Field("AreaId", &NewBinding::area_id), Field("LayerId", &NewBinding::layer_id),
             Field("Name", &NewBinding::name));
};

// Any thread may use it. Every change restarts the subscriptions. An unknown identifier fails with
// devices::ResourceNotFound().
class Bindings {
 public:
  explicit Bindings(Manager& manager) : manager_(manager) {}

  // Records that lack a member which a binding needs are left out.
  Result<std::vector<devices::Binding>> GetAll() const;
  Result<std::vector<devices::Binding>> GetEnabledFor(std::string_view device_id) const;
  Result<devices::Binding> Get(std::string_view id) const;

  // The binding starts switched off.
  Result<devices::Binding> Create(const NewBinding& wanted) const;
  Result<devices::Binding> Change(std::string_view id, const devices::BindingChange& change) const;
  Status Delete(std::string_view id) const;

 private:
  // Every webhook call looks at all bindings, and opening the store costs far more than its
  // answer: so the last listing is kept while neither the manager's version nor the store's
  // generation has moved. The store is kept open for the latter, and opened afresh with each
  // version.
  struct Reading {
    uint64_t version = 0;  // Of the manager, when the store was opened.
    std::unique_ptr<storage::Storage> store;
    std::optional<uint64_t> generation;  // Of the store, when `bindings` were read.
    std::vector<devices::Binding> bindings;
  };

  Manager& manager_;
  mutable std::optional<Reading> last_reading_;  // Guarded by the manager's turn.
};

}  // namespace velmor::mqtt_manager
