// The operations of the command line that wait for a second-generation dongle's answers.

#pragma once

#include <string>
#include <string_view>

#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/v2/module.h"

namespace velmor::serial_cli {

// Every request is sent up to five times, for as long as it is not answered at all.
class DongleSession {
 public:
  // Receives the data of `port`, which must outlive it.
  explicit DongleSession(serial::Core& port, Duration reply_limit = 5s)
      : module_(port), reply_limit_(reply_limit) {}

  // The version of the firmware: "1.10.5".
  Result<std::string> ReadVersion(const Context& context);

  // Transfers the file and restarts the dongle. Nothing is sent for a file that cannot be read, is
  // no regular file, or is larger than 8 MiB.
  Status UpgradeFirmware(const Context& context, std::string_view path);

 private:
  template <typename Expected>
  Result<Expected> Ask(const Context& context, const zigbee_v2::Request& request);

  // For the messages of a transfer.
  Status Send(const Context& context, const zigbee_v2::Request& request);
  Status Transfer(const Context& context, std::string_view image);
  Status SendChecksum(const Context& context, const zigbee_v2::Request& request);

  zigbee_v2::ZigbeeModule module_;
  const Duration reply_limit_;
  // Of the last request asked: the attempts that timed out, whose replies may still come.
  int late_replies_ = 0;
};

}  // namespace velmor::serial_cli
