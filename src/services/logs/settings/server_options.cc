/*
 * Turns the texts of the host configuration into typed options, with defaults from the logging
 * settings, the service table and the struct itself. Only an integer that cannot be parsed stops
 * this; other unusable values fall back. The address and folder methods then derive their results
 * from the finished options.
 */
#include "services/logs/settings/server_options.h"

#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/services.h"

namespace velmor::logs {
namespace {

// 0 when the key is absent.
Result<int32_t> ReadInteger(const HostConfiguration& configuration, std::string_view key) {
  // The 0 for an absent key means UDP for "ListenType" and the port of the service table for
  // "NetworkPort".
  const std::string text = configuration.Find(key).value_or("0");
  return TRY(ParseInt<int32_t>(TrimSpace(text)), "invalid configuration value of {}", key);
}

std::string ReadText(const HostConfiguration& configuration, std::string_view key,
                     const std::string& fallback) {
  const std::string text = configuration.Find(key).value_or("");
  // A blank value counts as absent, but any other is returned untrimmed, with its outer spaces.
  return TrimSpace(text).empty() ? fallback : text;
}

}  // namespace

Result<ServerConfigOptions> ServerConfigOptions::FromConfiguration(
    const HostConfiguration& configuration, const LogsManagerSettings& settings) {
  ServerConfigOptions options;
  options.listen_type = static_cast<ListenType>(TRY(ReadInteger(configuration, "ListenType")));

  const int32_t port = TRY(ReadInteger(configuration, "NetworkPort"));
  options.network_port = port > 0 ? port : installation::kLogsManager.Port();
  options.network_address = net::IpAddress::Parse(ReadText(configuration, "NetworkAddress", ""))
                                .value_or(options.network_address);

  options.logs_directory = ReadText(configuration, "LogsDirectory", settings.logs_directory);
  options.logs_dsn = ReadText(configuration, "LogsDSN", options.logs_dsn);
  return options;
}

std::string ServerConfigOptions::ListenAddress() const {
  return net::JoinHostPort(network_address.ToString(), network_port);
}

std::string ServerConfigOptions::OwnAddress() const {
  return network_address.IsUnspecified() ? net::JoinHostPort("127.0.0.1", network_port)
                                         : ListenAddress();
}

std::string ServerConfigOptions::LogFolder() const {
  return JoinPath(logs_directory, kLogFolderName);
}

}  // namespace velmor::logs
