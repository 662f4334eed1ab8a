// The virtual servers: each binds one node of a server or camera to a data kind, an area and a
// layer, and receives that node's events once it is enabled.

#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/analytics/records.h"
#include "devices/analytics/registry.h"

namespace velmor::analytics {

// Each operation but List() holds the binding lock throughout, and takes the registry's inside it.
class VirtualServers {
 public:
  explicit VirtualServers(Registry& registry) : registry_(registry) {}

  // Every virtual server of both families, in the caches' order.
  std::vector<BoundServer> List() const;

  // Binds a node of the servers, or of the cameras, of `family` ("ivar" or "ipro"), disabled. A
  // node has at most one virtual server in each area and layer.
  Result<BoundServer> Create(std::string_view family, const CreateRequest& request);

  // The stored record. One whose body does not decode is logged and given as far as it decoded.
  Result<BoundServer> Get(std::string_view ident);

  // Fail when the stored body does not decode.
  Result<BoundServer> Update(std::string_view ident, const BindingChange& change);
  Result<BoundServer> SetEnabled(std::string_view ident, bool enabled);

  Status Delete(std::string_view ident);

 private:
  Result<BoundServer> Change(std::string_view ident,
                             const std::function<void(BoundServer&)>& change);

  Registry& registry_;
};

}  // namespace velmor::analytics
