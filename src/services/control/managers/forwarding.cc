#include "services/control/managers/forwarding.h"

#include <span>

#include "base/text.h"

namespace velmor::control {
namespace {

std::string ManagerPath(std::string_view path, std::span<const PathAlias> aliases) {
  path = TrimPrefix(path, "/api");
  for (const PathAlias& alias : aliases) {
    if (ConsumePrefix(path, alias.public_prefix)) {
      return fmt::format("{}{}", alias.manager_prefix, path);
    }
  }
  return std::string(path);
}

}  // namespace

http::Handler ForwardTo(ServiceClient manager, std::vector<PathAlias> aliases) {
  return [manager = std::move(manager), aliases = std::move(aliases)](http::Request& request) {
    request.SetPath(ManagerPath(request.Path(), aliases));
    return manager.Forward(request);
  };
}

}  // namespace velmor::control
