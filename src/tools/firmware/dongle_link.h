// The firmware updater's conversation with a first-generation dongle. The dongle is given a fixed
// time for each answer, and whatever has arrived by then is taken as that answer.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/result.h"
#include "base/serial_port.h"
#include "tools/firmware/update_log.h"

namespace velmor::firmware {

// The dongle answered every attempt, but never with what was asked for.
inline constexpr ErrorKind kErrNoValidResponse{"No valid response."};

struct Waits {
  Duration reply = 1s;
  Duration boot_loader = 2s;
  Duration transfer_unit = 800ms;
  Duration restart = 5s;
};

class DongleLink {
 public:
  // `log` must outlive the link.
  static Result<DongleLink> Open(const std::string& path, const Waits& waits, UpdateLog& log);

  // The firmware's version: "1.2.3.4". Fails at the first silence, or with kErrNoValidResponse.
  Result<std::string> GetCurrentVersion();

  // Switches the dongle into its boot loader, which then waits for an image. Fails likewise.
  Status PrepareUpdate();

  // Gives the result of XmodemTransmit().
  int64_t Transmit(std::string_view image);

  // Gives the dongle time to start its firmware, and drops what it says meanwhile.
  void AwaitRestart();

 private:
  DongleLink(SerialPort port, const Waits& waits, UpdateLog& log)
      : port_(std::move(port)), waits_(waits), log_(log) {}

  // Gives at least one byte.
  Result<std::string> Exchange(std::string_view frame, Duration wait);

  SerialPort port_;
  Waits waits_;
  UpdateLog& log_;
};

}  // namespace velmor::firmware
