/*
 * Reads and writes the proxy settings as JSON and turns them into the chooser that HTTP clients
 * use. Passwords are decrypted just after decoding and encrypted just before encoding, so callers
 * see them in clear. InitGlobalProxy keeps one chooser for the process under a mutex, and
 * GlobalProxy hands out copies of it; a copy taken before that load does not learn of it.
 */
#include "platform/proxy/proxy_config.h"

#include <mutex>

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor {
namespace {

struct ProxyFile {
  ProxyConfig properties;

  static constexpr auto kFields = Fields(Field("Properties", &ProxyFile::properties));
};

struct ProcessProxy {
  std::mutex mutex;
  bool attempted = false;
  http::ProxyChooser chooser;
};

ProcessProxy& GetProcessProxy() {
  static ProcessProxy proxy;
  return proxy;
}

std::string PathOrDefault(std::string_view path) {
  return path.empty() ? installation::ProxyFile() : std::string(path);
}

// Converts in place and leaves an empty password empty, so that "no password" survives the round
// trip. If the second conversion fails the first is already done, so callers must drop the config
// on failure.
Status ConvertPasswords(ProxyConfig& config, Result<std::string> (*convert)(std::string_view)) {
  for (std::string* password : {&config.http_password, &config.https_password}) {
    if (!password->empty()) *password = TRY(convert(*password));
  }
  return {};
}

}  // namespace

Result<ProxyConfig> LoadProxyConfig(std::string_view path) {
  // The administration service writes the file for every program; what else lies at its name,
  // a pipe or a link, is read by none.
  const std::string chosen = PathOrDefault(path);
  const std::string content = TRY(ReadSharedFile(FolderName(chosen), BaseName(chosen),
                                                 installation::kLargestSharedSettingsFile));
  ProxyFile file = TRY(json::Decode<ProxyFile>(content));
  TRY(ConvertPasswords(file.properties, installation::DecryptPassword));
  return std::move(file.properties);
}

Status SaveProxyConfig(std::string_view path, ProxyConfig config) {
  // Works on the function's own copy, so the caller's passwords stay in clear.
  TRY(ConvertPasswords(config, installation::EncryptPassword));
  const std::string content = TRY(json::Encode(ProxyFile{std::move(config)}));
  return ReplaceFile(PathOrDefault(path), content);
}

Result<http::ProxyChooser> MakeProxyChooser(const ProxyConfig& config) {
  http::ProxySettings settings{.no_proxy = config.no_proxy};
  // The address of a disabled proxy is not parsed, so a bad one left there cannot cause a failure.
  if (config.http_enable && !config.http_url.empty()) {
    settings.http =
        TRY(http::ParseProxyUrl(config.http_url, config.http_username, config.http_password));
  }
  if (config.https_enable && !config.https_url.empty()) {
    settings.https =
        TRY(http::ParseProxyUrl(config.https_url, config.https_username, config.https_password));
  }
  return http::ProxyChooser(std::move(settings));
}

Result<http::ProxyChooser> LoadProxyChooser(std::string_view path) {
  // A file that cannot be read, decoded or decrypted counts as default settings, with both proxies
  // off; an enabled address that does not parse still fails.
  return MakeProxyChooser(LoadProxyConfig(path).value_or(ProxyConfig()));
}

Status InitGlobalProxy(std::string_view path) {
  ProcessProxy& proxy = GetProcessProxy();
  const std::lock_guard lock(proxy.mutex);
  // Marked before loading, so after a failed first call later ones return success and the chooser
  // stays the default one. The lock is held throughout, which makes a concurrent caller wait until
  // the load has ended.
  if (std::exchange(proxy.attempted, true)) return {};
  proxy.chooser = TRY(LoadProxyChooser(path));
  return {};
}

http::ProxyChooser GlobalProxy() {
  ProcessProxy& proxy = GetProcessProxy();
  const std::lock_guard lock(proxy.mutex);
  return proxy.chooser;
}

}  // namespace velmor
