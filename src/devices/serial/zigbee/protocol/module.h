// The seam between a dongle and the protocol of its generation. A Module turns operations into
// frames, and the bytes that arrive into results and events. It writes to a port that its owner
// starts and stops, and whose handler it is.

#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/protocol/records.h"

namespace velmor::zigbee {

// The most devices that a dongle's network is taken to hold. The second generation cannot page its
// device table past index 255; a first-generation table costs a request of 50 ms for each device or
// page, so a dongle that claims 65,535 would keep the start and every poll at work for 55 minutes.
inline constexpr int kMaxNetworkDevices = 256;

// Only the first generation times out with this error.
inline constexpr ErrorKind kErrRequestTimeout{"request timeout"};
inline constexpr ErrorKind kErrUnmatchPayload{"payload unmatch"};

// What a dongle reports, whether asked or not. The calls come one at a time from the task that
// also delivers replies, so they must not wait for an operation of the module.
class EventHandler {
 public:
  virtual ~EventHandler() = default;

  virtual void DeviceInfoReceived(const DeviceInfo& info) = 0;
  virtual void DeviceJoined(DeviceId id) = 0;
  virtual void DeviceLeft(DeviceId id) = 0;
  virtual void NetworkInfoReceived(const NetworkInfo& info) = 0;
  virtual void OnNetworkDisband(bool success) = 0;
  virtual void OnReceiveReport(const StatusReport& report) = 0;
  virtual void OnReceiveUplinkData(const UplinkData& uplink) = 0;
};

// Receives the user data of one of Velmor's own devices, under the same rule.
using UserDataHandler = std::function<void(std::string_view data)>;

// Operations may be called from any thread. Each waits for the dongle's reply, until the module's
// own time limit passes, the context ends or Done() is called.
class Module : public serial::SerialDataHandler, public serial::SerialErrorHandler {
 public:
  // Sets the receiver of events; null for none. Waits for an event that is being delivered.
  void RegisterEventHandler(EventHandler* handler);

  // Stops sending. Operations that wait, and later ones, fail.
  virtual void Done() = 0;

  virtual Result<AppVersion> GetVersion(const Context& context) = 0;

  // The reply also raises NetworkInfoReceived.
  virtual Result<NetworkInfo> GetNetwork(const Context& context) = 0;

  // Success means that the request was accepted; GetNetwork() tells when the network exists.
  virtual Status CreateNetwork(const Context& context) = 0;

  // Disbands the network. After kErrRequestTimeout the outcome may still come as OnNetworkDisband.
  virtual Status Reset(const Context& context) = 0;

  // Opens the network for joining; 0 seconds closes it.
  virtual Status EnableJoining(const Context& context, int seconds) = 0;

  // Reads the device table, whose entries arrive as DeviceInfoReceived.
  virtual Status FetchDevices(const Context& context) = 0;
  virtual Result<int> GetNetworkDeviceCount(const Context& context) = 0;
  virtual Result<DeviceInfo> GetDeviceInfo(const Context& context, int index) = 0;

  // The model name of every device of the table.
  virtual Result<std::map<DeviceId, std::string>> GetDeviceDescriptions(const Context& context) = 0;

  virtual Status RemoveDevice(const Context& context, DeviceId id) = 0;

  // Has the device send its reports to the dongle.
  virtual Status BindDevice(const Context& context, DeviceId id) = 0;

  virtual Result<std::vector<WhitelistEntry>> GetWhitelistEntries(const Context& context) = 0;
  virtual Status AddWhitelistEntry(const Context& context, const WhitelistEntry& entry) = 0;

  virtual Status SetOnOff(const Context& context, DeviceId id, Endpoint endpoint, bool on) = 0;
  virtual Status SetLevel(const Context& context, DeviceId id, Endpoint endpoint, int level) = 0;
  virtual Status SetHue(const Context& context, DeviceId id, Endpoint endpoint, uint8_t hue) = 0;

  // Takes several requests, and succeeds when one of them does: few lights accept them all.
  virtual Status SetLight(const Context& context, DeviceId id, Endpoint endpoint,
                          const Color& color) = 0;

  // These two have no time limit but the context's.
  virtual Result<std::optional<ReportingConfig>> GetDeviceReportingConfig(
      const Context& context, const DeviceCluster& cluster, AttributeId attribute) = 0;
  virtual Status SetDeviceReportingConfig(const Context& context, const DeviceCluster& cluster,
                                          std::span<const ReportingConfig> configs) = 0;

  // User data, which only the first generation carries. Sending waits for room in the module's
  // queue, but for no reply. A handler replaces the device's earlier one; once it is replaced or
  // unregistered, it is not running and never will.
  virtual Status SendUserData(const Context& context, DeviceId id, std::string_view data) = 0;
  virtual void RegisterDeviceHandler(DeviceId id, UserDataHandler handler) = 0;
  virtual void UnregisterDeviceListener(DeviceId id) = 0;

 protected:
  // Calls `raise` with the event handler, if there is one.
  void WithEventHandler(const std::function<void(EventHandler&)>& raise);

 private:
  std::mutex handler_mutex_;
  EventHandler* handler_ = nullptr;
};

// Success when one of `outcomes` is, else the last error. A braced list runs its calls in order.
Status AnySucceeded(std::initializer_list<Status> outcomes);

}  // namespace velmor::zigbee
