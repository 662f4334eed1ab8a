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
    // As the client wrote it, so that a "%2F" within an identifier reaches the manager so.
    request.SetWrittenPath(ManagerPath(request.RawPath(), aliases));
    return manager.Forward(request);
  };
}

}  // namespace velmor::control
