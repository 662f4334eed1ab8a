// Where the logs manager listens, and where its database and its reading routes look.

#pragma once

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "net/address.h"
#include "services/logs/settings/host_configuration.h"
#include "services/logs/settings/settings.h"

namespace velmor::logs {

enum class ListenType : int32_t { kUdp = 0 };

struct ServerConfigOptions {
  // Fails when "ListenType" or "NetworkPort" is no integer. Other values that cannot be used leave
  // the default: the port of the service table, every IPv4 interface, the directory of `settings`.
  static Result<ServerConfigOptions> FromConfiguration(const HostConfiguration& configuration,
                                                       const LogsManagerSettings& settings);

  // "address:port", for both the syslog listener and the management server.
  std::string ListenAddress() const;

  // Where this process reaches its own listener.
  std::string OwnAddress() const;

  // The folder that the reading routes scan. Entries are not written there when the host
  // configuration has moved it.
  std::string LogFolder() const;

  ListenType listen_type = ListenType::kUdp;
  int32_t network_port = 0;
  net::IpAddress network_address = net::IpAddress::V4({0, 0, 0, 0});
  std::string logs_directory;
  std::string logs_dsn = "velmorlogs.sqlite";
  Duration udp_stop_timeout = 5s;
  Duration test_log_wait = 1s;
};

}  // namespace velmor::logs
