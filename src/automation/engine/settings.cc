#include "automation/engine/settings.h"

#include "automation/engine/definition.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "value/yaml.h"

namespace velmor::action {
namespace {

// The administration service and the control manager write the folders of these files, so what
// lies at their names is read only when it is a regular file.
Result<std::string> ReadSettingsFile(const std::string& path) {
  return ReadSharedFile(FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile);
}

Status ReadIdMap(const ManagerOptions& options, Settings& settings) {
  if (options.id_map_file.empty()) return {};
  // Read as the other settings files are: the map's name says JSON, but people may write YAML.
  settings.id_map = TRY(installation::IdentifierMap::ReadJsonOrYaml(options.id_map_file));
  return {};
}

// Unlike the installation's own reader, this one takes YAML, and counts a proxy as enabled unless
// the file says otherwise.
Status ReadProxies(const ManagerOptions& options, Settings& settings) {
  if (options.proxy_file.empty()) return {};
  const Properties file = TRY(ParsePropertiesDocument(TRY(ReadSettingsFile(options.proxy_file))));
  const auto password = [&](std::string_view name) -> Result<std::string> {
    return TRY(options.Decrypt(file.GetStringDefault(name)), "failed to decrypt {}", name);
  };

  ProxyConfig config;
  config.http_enable = file.GetBoolDefault("HTTPProxyEnable", true);
  config.http_url = file.GetStringDefault("HTTPProxyURL");
  config.http_username = file.GetStringDefault("HTTPProxyUsername");
  config.http_password = TRY(password("HTTPProxyPassword"));
  config.https_enable = file.GetBoolDefault("HTTPSProxyEnable", true);
  config.https_url = file.GetStringDefault("HTTPSProxyURL");
  config.https_username = file.GetStringDefault("HTTPSProxyUsername");
  config.https_password = TRY(password("HTTPSProxyPassword"));
  config.no_proxy = file.GetStringDefault("NoProxy");

  if ((config.http_enable && !config.http_url.empty()) ||
      (config.https_enable && !config.https_url.empty())) {
    settings.proxy_chooser = std::make_shared<http::ProxyChooser>(TRY(MakeProxyChooser(config)));
  }
  settings.proxy_config = std::make_shared<ProxyConfig>(std::move(config));
  return {};
}

Status ReadHubId(const ManagerOptions& options, Settings& settings) {
  if (options.hub_settings_file.empty()) return {};
  const Value document =
      TRY(yaml::ParseJsonOrYaml(TRY(ReadSettingsFile(options.hub_settings_file))));
  const std::optional<std::string> id = Properties::Of(document).GetString("ServerId");
  if (!id) return Error("no ServerId");
  settings.hub.Set("HubId", *id);
  return {};
}

}  // namespace

std::optional<std::string> Settings::LookupIdMap(std::string_view category,
                                                 std::string_view id) const {
  return id_map.Find(category, id);
}

Settings LoadSettings(const ManagerOptions& options) {
  Settings settings;
  const auto warn_of = [&](std::string_view what, const Status& status) {
    if (!status) options.logger.Warn("failed to load {}: {}", what, status.error());
  };
  warn_of("idmap", ReadIdMap(options, settings));
  warn_of("proxy config", ReadProxies(options, settings));
  warn_of("wcm.config", ReadHubId(options, settings));
  return settings;
}

}  // namespace velmor::action
