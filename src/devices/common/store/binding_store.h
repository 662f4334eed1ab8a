// One table of bindings. The managers' tables differ only in their names; each has the columns id,
// ident, device_id, kind_id, enabled, area_ident, layer_ident, display_name and num_order.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "devices/common/binding.h"

namespace velmor::devices {

// All methods may be called from any thread. Lists are in the order of creation.
class BindingStore {
 public:
  BindingStore(sqlite::Database database, std::string_view table);

  Result<std::vector<Binding>> GetAll() const;

  // Only where each binding shows, which is all that a summary reads.
  Result<std::vector<BindingPlace>> GetPlaces() const;

  // Fails with kErrVirtualDeviceNotFound.
  Result<Binding> Get(std::string_view id) const;

  // The oldest binding of the device and the kind, enabled or not.
  Result<std::optional<Binding>> FindByIds(std::string_view device_id,
                                           std::string_view kind_id) const;

  // Whether any binding names the device, enabled or not.
  Result<bool> IsDeviceBound(std::string_view device_id) const;

  Status Create(const Binding& binding) const;

  // Writes all or none. For both, a binding that is not stored is no error.
  Status Update(std::span<const Binding> bindings) const;
  Status Delete(std::string_view id) const;

 private:
  std::string Select(std::string_view condition) const;

  sqlite::Database database_;
  std::string table_;  // Quoted.
};

}  // namespace velmor::devices
