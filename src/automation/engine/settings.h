// What the engine learns from the files of other programs: names, proxies and the hub's identifier.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/engine/options.h"
#include "net/http/client/proxy.h"
#include "platform/installation/identifier_map.h"
#include "platform/proxy/proxy_config.h"

namespace velmor::action {

struct Settings {
  std::optional<std::string> LookupIdMap(std::string_view category, std::string_view id) const;

  installation::IdentifierMap id_map;
  std::shared_ptr<const ProxyConfig> proxy_config;
  std::shared_ptr<const http::ProxyChooser> proxy_chooser;  // Null when no proxy is enabled.
  Properties hub = Object{{"HubId", ""}};                   // The variable set "loomix".
};

// A file that cannot be used is warned of, and contributes nothing.
Settings LoadSettings(const ManagerOptions& options);

}  // namespace velmor::action
