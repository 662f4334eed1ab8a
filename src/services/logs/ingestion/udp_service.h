// Receives syslog datagrams and hands each to the logging rules as one line.

#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/task.h"
#include "net/udp.h"
#include "services/logs/logging/logger.h"
#include "services/logs/settings/server_options.h"

namespace velmor::logs {

// The logger under which received entries are routed.
inline constexpr std::string_view kSyslogLogger = "Syslogger";

// The entry that the rules route for a received datagram, unless it is no syslog message at all.
// Its message is the datagram as one line (RenderSyslog). `arrival` stands in for a missing or
// unusable time stamp, and gives the file's day to an entry dated far ahead of it.
std::optional<LogEntry> ReceivedEntry(std::string_view datagram, const Time& arrival);

// One task does nothing but empty the socket, so that bursts are not lost there. Another parses and
// writes, in the order of arrival.
class LogsServiceUdp {
 public:
  LogsServiceUdp(const ServerConfigOptions& options, LogRouter& router);

  // Returns once the socket is bound. Call it once.
  Status Start();

  // Returns when everything that has arrived is written, and the socket is closed.
  void Stop();

 private:
  Status Listen();
  void Receive(const Context& context, const net::UdpSocket& socket);
  void Work(const Context& context);

  const ServerConfigOptions& options_;
  LogRouter& router_;
  const Logger logger_;

  Channel<std::string> queue_;
  std::atomic<size_t> queued_bytes_ = 0;
  TaskGroup worker_;
  TaskGroup receiver_;
};

}  // namespace velmor::logs
