// Drives a first-generation dongle.

#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/protocol/module.h"
#include "devices/serial/zigbee/protocol/receive_buffer.h"
#include "devices/serial/zigbee/v1/request_queue.h"

namespace velmor::zigbee_v1 {

// A request waits 5 seconds for its reply, and 12 when it creates or disbands the network. A reply
// of the wrong kind fails with kErrUnmatchPayload, and a refusal with the text of its status.
class ZigbeeModule final : public zigbee::Module {
 public:
  using DeviceId = zigbee::DeviceId;
  using Endpoint = zigbee::Endpoint;

  // `core` must last until Done().
  explicit ZigbeeModule(serial::Core& core);

  void OnSerialDataReceived(std::string_view bytes) override { buffer_.Feed(bytes); }
  void OnErrorReceived(const Error& error) override;
  void Done() override { requests_.Close(); }

  // The version also decides how device information is decoded from then on.
  Result<zigbee::AppVersion> GetVersion(const Context& context) override;

  Result<zigbee::NetworkInfo> GetNetwork(const Context& context) override;
  Status CreateNetwork(const Context& context) override;
  Status Reset(const Context& context) override;
  Status EnableJoining(const Context& context, int seconds) override;

  // Fails only when the devices cannot be counted.
  Status FetchDevices(const Context& context) override;

  Result<int> GetNetworkDeviceCount(const Context& context) override;
  Result<zigbee::DeviceInfo> GetDeviceInfo(const Context& context, int index) override;
  Result<std::map<DeviceId, std::string>> GetDeviceDescriptions(const Context& context) override;
  Status RemoveDevice(const Context& context, DeviceId id) override;
  Status BindDevice(const Context& context, DeviceId id) override;

  Result<std::vector<zigbee::WhitelistEntry>> GetWhitelistEntries(const Context& context) override;
  Status AddWhitelistEntry(const Context& context, const zigbee::WhitelistEntry& entry) override;

  Status SetOnOff(const Context& context, DeviceId id, Endpoint endpoint, bool on) override;
  Status SetLevel(const Context& context, DeviceId id, Endpoint endpoint, int level) override;
  Status SetHue(const Context& context, DeviceId id, Endpoint endpoint, uint8_t hue) override;

  // Switches the light on, and does not send the saturation.
  Status SetLight(const Context& context, DeviceId id, Endpoint endpoint,
                  const zigbee::Color& color) override;

  Result<std::optional<zigbee::ReportingConfig>> GetDeviceReportingConfig(
      const Context& context, const zigbee::DeviceCluster& cluster,
      zigbee::AttributeId attribute) override;

  // Does not wait for the reply.
  Status SetDeviceReportingConfig(const Context& context, const zigbee::DeviceCluster& cluster,
                                  std::span<const zigbee::ReportingConfig> configs) override;

  Status SendUserData(const Context& context, DeviceId id, std::string_view data) override;
  void RegisterDeviceHandler(DeviceId id, zigbee::UserDataHandler handler) override;
  void UnregisterDeviceListener(DeviceId id) override;

 private:
  serial::FrameCut TakeFrame(std::string_view bytes, serial::FrameBuffer::Handle handle);
  void DeliverUserData(const PassThrough& passed);

  std::atomic<DeviceInfoLayout> layout_ = DeviceInfoLayout::kShort;
  std::atomic<bool> warned_of_size_ = false;  // Of a device table larger than any network.
  zigbee::ReceiveBuffer buffer_;

  std::mutex user_data_mutex_;  // Held during every delivery.
  std::map<DeviceId, zigbee::UserDataHandler> user_data_handlers_;

  RequestQueue requests_;
};

}  // namespace velmor::zigbee_v1
