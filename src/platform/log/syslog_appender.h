// Sends log entries to the logs manager, as RFC 5424 messages in UDP datagrams.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/log/appender.h"

namespace velmor::log {

// What every message of a process says about its sender.
struct SyslogOrigin {
  // This process, under the given name and version. Fails for a version of more than 32 bytes.
  static Result<SyslogOrigin> OfThisProcess(std::string_view application, std::string_view version);

  std::string hostname;
  std::string application;
  std::string process_id;
  std::string version;
  std::string ip_address;
  std::string zone_offset;  // "+09:00"
};

// The datagrams of one entry. Controls in its texts are escaped as in a line of the log files
// (line feeds become "\n"), and line ends at the end of the message are dropped. A message that
// does not fit one datagram is cut, between characters, into parts that carry "msgLen" and "msgIdx"
// in hexadecimal. Fails when the structured data leaves no room for the message.
Result<std::vector<std::string>> FormatSyslog(const SyslogOrigin& origin, const Entry& entry,
                                              int32_t sequence_id);

// How an appender hands its datagrams to the kernel.
enum class Delivery {
  kAtOnce,    // Each in a system call of its own, before Append() returns.
  kGathered,  // Gathered for a moment with those of other entries, and sent many in one system
              // call, as platform/log/gatherer.h describes; failures to send them are dropped.
};

// Sends to "host:port". Whether anybody listens there is of no concern to it.
Result<std::shared_ptr<Appender>> NewSyslogAppender(std::string_view address, SyslogOrigin origin,
                                                    Delivery delivery = Delivery::kAtOnce);

}  // namespace velmor::log
