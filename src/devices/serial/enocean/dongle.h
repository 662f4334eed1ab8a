// One EnOcean dongle: it keeps a device for every sender that it hears, announces the profiles of
// those that teach themselves in, and turns all other telegrams into events.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "devices/serial/enocean/device.h"
#include "devices/serial/enocean/protocol/chainer.h"
#include "devices/serial/enocean/request_queue.h"
#include "devices/serial/family/component.h"
#include "devices/serial/port/core.h"
#include "devices/serial/port/frame_buffer.h"

namespace velmor::enocean {

// All methods may be called from any thread. No lock is held while observers or `added` run: they
// store what a teach-in told, and come back for the devices.
class Dongle final : public serial::Peripheral,
                     private serial::SerialDataHandler,
                     private serial::SerialErrorHandler {
 public:
  using DeviceAdded = std::function<void(Device& device)>;

  // Any radio in range may send under ever new sender ids, and teach in under each of them: every
  // sender heard is kept, its status stored, and one that teaches in is stored for good. Past this
  // many senders, a telegram of a new one is passed over, teach-ins included; those already known
  // are heard. A new sender's teach-in whose profile cannot be read is passed over at any count.
  inline static constexpr size_t kMaxSenders = 1024;

  Dongle(const serial::DeviceEntry& entry, std::unique_ptr<serial::Core> core, Clock& clock,
         DeviceAdded added);
  ~Dongle() override { Stop(); }

  Status Start() override;

  // Reads the chip id. A dongle that does not tell it still receives, but cannot answer teach-ins.
  void DidStart(const Context& context) override;

  void Stop() override;
  bool HasHungUp() const override { return core_->HasHungUp(); }

  // The chip id, or the id of its port until that is known.
  std::string GetDeviceId() const;
  const std::string& GetName() const { return name_; }

  // In the order of their ids.
  std::vector<std::shared_ptr<Device>> GetDevices() const;

  // Adds a device for each record of a recognised model. Those that have been heard already stay.
  void ReloadDevices(const std::vector<serial::DeviceBasic>& basics);

 private:
  Result<std::string> ReadChipId(const Context& context);

  void OnSerialDataReceived(std::string_view bytes) override;
  void OnErrorReceived(const Error& error) override;
  serial::FrameCut TakePacket(std::string_view bytes, serial::FrameBuffer::Handle handle);
  void HandleErp2(const erp::Erp2Telegram& telegram);
  void HandleMessage(std::string_view form, const erp::Message& message);
  void HandleTeachIn(const std::string& device_id, const erp::Message& message);
  void HandleData(const Device& device, const erp::Message& message);
  void AnnounceProfile(const std::string& device_id, const DeviceProfile& profile);
  Result<esp::Request> GpTeachInAnswer(std::string_view device_id) const;

  std::shared_ptr<Device> FindDevice(const std::string& device_id) const;
  // Whether a new sender may still be kept; logs once when not.
  bool HasRoomForSender();
  std::shared_ptr<Device> AddDevice(const std::string& device_id);
  void SendEvent(const std::string& device_id, serial::EventPayload payload) const;
  void SendAlive(const std::string& device_id) const;

  const std::string name_;
  const std::unique_ptr<serial::Core> core_;
  Clock& clock_;
  const DeviceAdded added_;

  mutable std::mutex mutex_;
  std::string device_id_;
  std::map<std::string, std::shared_ptr<Device>> devices_;
  bool senders_full_ = false;  // Whether the warning of the bound has been logged.

  // These two belong to the read loop.
  serial::FrameBuffer received_;
  erp::Chainer chainer_;

  RequestQueue requests_;
};

}  // namespace velmor::enocean
