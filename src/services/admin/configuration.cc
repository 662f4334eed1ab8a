#include "services/admin/configuration.h"

#include <algorithm>
#include <limits>

#include "base/environment.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "platform/installation/paths.h"
#include "platform/installation/version.h"
#include "services/admin/certificates/server_certificate.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/folders.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr uint16_t kDefaultHttpPort = 80;
constexpr uint16_t kDefaultHttpsPort = 443;
constexpr mode_t kConfigMode = 0664;

std::string FromEnvironment(std::string_view variable, std::string fallback) {
  std::string value = GetEnvironment(variable);
  return value.empty() ? fallback : value;
}

// A whole number from 1 to 65535 replaces the port; anything else leaves it.
uint16_t PortFromEnvironment(std::string_view variable, uint16_t port) {
  const Result<int64_t> value = ParseInt<int64_t>(GetEnvironment(variable));
  return value && *value >= 1 && *value <= 65535 ? static_cast<uint16_t>(*value) : port;
}

}  // namespace

CertConf LoadCertConf(const std::string& path) {
  const Result<std::string> content = ReadFile(path, installation::kLargestSharedSettingsFile);
  // A document that is merely deep is still what the file says: no member that is read is a Value,
  // so none is taken deeper than the usual bound, and the file's size bounds the rest.
  const int nesting = static_cast<int>(
      std::min<size_t>(std::numeric_limits<int>::max(), content ? content->size() : 0));
  Result<CertConf> conf = content ? json::Decode<CertConf>(*content, {.max_nesting = nesting})
                                  : Result<CertConf>(content.error());
  if (!conf && !content && content.error().Is(kErrNotFound)) {
    conf = CertConf{.http_port = kDefaultHttpPort, .https_port = kDefaultHttpsPort};
    SaveCertConf(path, *conf).Ignore();
  } else if (!conf) {
    // What the file said is not known, so its switch of external authentication is taken to be on
    // rather than off, and the file is left for whoever mends it.
    ServiceLog()->Print(fmt::format(
        "config.json cannot be read, external authentication stays on: {}", conf.error()));
    conf = CertConf{.http_port = kDefaultHttpPort, .https_port = kDefaultHttpsPort};
    conf->auth.use_external_auth = true;
  }
  if (conf->http_port == 0) conf->http_port = kDefaultHttpPort;
  if (conf->https_port == 0) conf->https_port = kDefaultHttpsPort;
  return *conf;
}

Status SaveCertConf(const std::string& path, const CertConf& conf) {
  return ReplaceFile(path, TRY(json::Encode(conf)), kConfigMode);
}

Result<StartupSettings> PrepareStartup() {
  StartupSettings settings{
      .version = FromEnvironment("COORDINATOR_VERSION", std::string(installation::BuildVersion())),
      .production_mode = GetEnvironment("PRODUCTION_MODE"),
      .ui_folder = FromEnvironment("ANGULAR_UI_PATH", JoinPath(BinDir(), "Public_cm")),
      .certificate_folder = CertificateFolder(),
  };
  const std::string mode = GetEnvironment("RESOLAN_MODE");
  settings.debug = mode.empty() || mode == "debug";

  // The folder of the users' certificates, and with it the certificate folder.
  if (const Status made = MakeStoreFolder(JoinPath(settings.certificate_folder, "user")); !made) {
    return Errorf("fail to create directory, {}", made.error());
  }
  const CertConf conf = LoadCertConf(JoinPath(settings.certificate_folder, "config.json"));
  settings.http_port = PortFromEnvironment("HTTP_PORT", conf.http_port);
  settings.https_port = PortFromEnvironment("HTTPS_PORT", conf.https_port);
  settings.use_external_auth = conf.auth.use_external_auth;

  settings.certificate_file = FromEnvironment(
      "SSL_CERT_FILEPATH", JoinPath(settings.certificate_folder, "coordinator.crt"));
  settings.key_file =
      FromEnvironment("SSL_KEY_FILEPATH", JoinPath(settings.certificate_folder, "coordinator.key"));
  const Result<FileInfo> certificate = Stat(settings.certificate_file);
  const Result<FileInfo> key = Stat(settings.key_file);
  if (certificate && key) {
    if (certificate->size == 0 && key->size == 0) {
      if (settings.debug) settings.notices.emplace_back("found empty cert files.  SSL disabled.");
      settings.certificate_file.clear();
      settings.key_file.clear();
    }
  } else {
    TRY(LayDownShippedPair(settings.certificate_file, settings.key_file));
  }
  settings.acme_challenge_folder = FromEnvironment(
      "ACME_CHALLENGE_DIR", JoinPath(settings.certificate_folder, "acme-challenge"));
  return settings;
}

}  // namespace velmor::admin
