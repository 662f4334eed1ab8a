// Finds bindings in the layout, and passes each change to the manager that holds the binding.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/keyed_locks.h"
#include "services/control/bindings/fetcher.h"
#include "services/control/datakinds/data_kind_cache.h"
#include "services/control/layout/layout_service.h"

namespace velmor::control {

inline constexpr ErrorKind kErrUnsupportedDeviceType{"unsupported device type"};

// In place of an identifier: any area, or any layer.
inline constexpr std::string_view kAnywhere = "-";

struct Place {
  std::string area_id;
  std::string layer_id;

  static constexpr auto kFields =
      Fields(Field("AreaId", &Place::area_id), Field("LayerId", &Place::layer_id));
};

// All methods may be called from any thread. The bindings of a manager that does not answer do not
// exist for them.
class BindingService {
 public:
  // All but the store must outlive the service.
  BindingService(LayoutStore store, const LayoutService& layout,
                 const VirtualDeviceFetcher& fetcher, DataKindCache& data_kinds)
      : store_(std::move(store)), layout_(layout), fetcher_(fetcher), data_kinds_(data_kinds) {}

  // The bindings of the place's layer, or without one of its area, or else all; and the one among
  // them that has `id`. An unknown area, layer or binding is of the kind kErrResourceNotFound.
  Result<VirtualDevices> ListAt(const Context& context, const Place& place) const;
  Result<VirtualDevice> FindAt(const Context& context, const Place& place,
                               std::string_view id) const;

  // Replaces `binding` by `wanted`, at the manager that the kind of its layer names. A missing
  // layer or kind is of the kind kErrResourceNotFound.
  Result<VirtualDevice> Replace(const Context& context, const VirtualDevice& binding,
                                const VirtualDevice& wanted) const;

  // Switches the readings of a binding on or off, and gives it. Gives nothing when the place has no
  // such binding, or no manager serves the kind of its layer.
  Result<std::optional<VirtualDevice>> Switch(const Context& context, const Place& place,
                                              std::string_view id, bool enabled) const;

  // Moves a binding. A target without a layer gets a copy of the binding's present one.
  Result<VirtualDevice> Reassign(const Context& context, const Place& place, std::string_view id,
                                 Place target) const;

  // These three fail with "virtual device (<id>) not found", or with the manager's own error.
  Result<VirtualDevice> GetVirtualDevice(const Context& context, std::string_view id) const;
  Result<VirtualDevice> UpdateVirtualDevice(const Context& context,
                                            const VirtualDevice& binding) const;
  Status DeleteVirtualDevice(const Context& context, std::string_view id) const;

  // As DeleteVirtualDevice(), but any failure reads "fail to delete device (<id>)".
  Status Delete(const Context& context, std::string_view id) const;

  // Deletes the bindings that `layer` was read with and that still lie in it. Failures are only
  // logged.
  void DeleteBindingsOf(const Context& context, const Layer& layer) const;

  // Deletes every binding whose layer is known not to exist.
  void CleanVirtualDeviceOrphans(const Context& context) const;

 private:
  Result<VirtualDeviceCollection::Entry> Locate(const Context& context, std::string_view id) const;
  Status DeleteLocated(const Context& context, const VirtualDeviceCollection::Entry& found) const;
  Result<DataKind> GetDataKindOfLayer(const Context& context, std::string_view layer_id) const;

  const LayoutStore store_;
  const LayoutService& layout_;
  const VirtualDeviceFetcher& fetcher_;
  DataKindCache& data_kinds_;
  // By binding: a move and the deletion of its binding with a layer take turns from their last
  // look at the binding to its change at the manager. Taken after the layout's places, never
  // before.
  mutable KeyedLocks bindings_held_;
};

}  // namespace velmor::control
