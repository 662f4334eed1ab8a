#include "devices/serial/enocean/dongle.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "devices/serial/enocean/models.h"
#include "platform/log/log.h"

namespace velmor::enocean {
namespace {

// What a generic-profile device takes for "teach-in successful".
constexpr char kGpTeachInAccepted[] = "\xFF\xE8";

}  // namespace

Dongle::Dongle(const serial::DeviceEntry& entry, std::unique_ptr<serial::Core> core, Clock& clock,
               DeviceAdded added)
    : name_(entry.name),
      core_(std::move(core)),
      clock_(clock),
      added_(std::move(added)),
      device_id_(entry.id),
      // Two checksums, of the header and of the data, make a packet inside another unlikely.
      received_(std::bind_front(&Dongle::TakePacket, this), esp::kMaxPacketSize,
                serial::FrameBuffer::LookPast::kAlways),
      chainer_(clock),
      requests_(*core_, clock) {}

Status Dongle::Start() {
  TRY(core_->Start());
  core_->SetDataHandler(this);
  core_->SetErrorHandler(this);
  return requests_.Start();
}

void Dongle::DidStart(const Context& context) {
  const Result<std::string> chip_id = ReadChipId(context);
  if (!chip_id) {
    log::Warn("EnOcean Receiver - failed to fetch chip id - {}", chip_id.error());
    return;
  }

  const std::lock_guard lock(mutex_);
  device_id_ = *chip_id;
}

Result<std::string> Dongle::ReadChipId(const Context& context) {
  const esp::Response response =
      TRY(requests_.Exchange(context, esp::CommandRequest(esp::CommandCode::kReadVersion)));
  if (response.code != esp::ReturnCode::kOk) return Error(esp::ToString(response.code));

  const Result<esp::ResponseReadVersion> version = esp::ResponseReadVersion::Parse(response.data);
  if (!version) return Error("payload unmatch");

  log::Trace("EnOcean Receiver - Parsed response data: {}", version->ToString());
  return version->chip_id;
}

void Dongle::Stop() {
  core_->SetDataHandler(nullptr);
  core_->SetErrorHandler(nullptr);
  core_->Stop();
  requests_.Stop();
}

std::string Dongle::GetDeviceId() const {
  const std::lock_guard lock(mutex_);
  return device_id_;
}

std::vector<std::shared_ptr<Device>> Dongle::GetDevices() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Device>> devices;
  devices.reserve(devices_.size());
  for (const auto& [device_id, device] : devices_) devices.push_back(device);
  return devices;
}

void Dongle::ReloadDevices(const std::vector<serial::DeviceBasic>& basics) {
  for (const serial::DeviceBasic& basic : basics) {
    if (IsModelRecognised(basic.model_name)) AddDevice(basic.device_id);
  }
}

void Dongle::OnErrorReceived(const Error& error) {
  log::Error("EnOcean Receiver - Received error: {}", error);
}

void Dongle::OnSerialDataReceived(std::string_view bytes) {
  log::Trace("EnOcean Receiver - Received: [{}]", DumpBytes(bytes));
  received_.Feed(bytes);
}

serial::FrameCut Dongle::TakePacket(std::string_view bytes, serial::FrameBuffer::Handle handle) {
  const Result<esp::Packet> packet = esp::ParsePacket(bytes);
  if (!packet) {
    return esp::MayBeginPacket(bytes) ? serial::FrameCut::Partial() : serial::FrameCut::NoFrame();
  }
  if (handle == serial::FrameBuffer::Handle::kNo) return serial::FrameCut::Frame(packet->size);

  if (const auto* response = std::get_if<esp::Response>(&packet->data)) {
    log::Trace("EnOcean Receiver - Parsed response: {}", response->ToString());
    requests_.HandleResponse(*response);
  } else if (const auto* erp1 = std::get_if<erp::Erp1Telegram>(&packet->data)) {
    HandleMessage("ERP1 telegram", erp1->message);
  } else if (const auto* erp2 = std::get_if<erp::Erp2Telegram>(&packet->data)) {
    HandleErp2(*erp2);
  } else {
    log::Trace("EnOcean Receiver - Parsed packet type: {}", esp::ToString(packet->type));
  }
  return serial::FrameCut::Frame(packet->size);
}

void Dongle::HandleErp2(const erp::Erp2Telegram& telegram) {
  if (!telegram.chaining) {
    HandleMessage("ERP2 telegram", erp::ContentOf(telegram));
  } else if (const Result<erp::Message> joined = chainer_.ParseChainedMessage(telegram)) {
    HandleMessage("ERP2 chained message", *joined);
  }
}

void Dongle::HandleMessage(std::string_view form, const erp::Message& message) {
  log::Trace("EnOcean Receiver - Parsed {}: {}", form, message.ToString());

  const std::string device_id = message.originator.ToString();
  if (device_id.empty()) return;

  std::shared_ptr<Device> device = FindDevice(device_id);
  if (!device) {
    // Such a teach-in tells nothing of its sender, which is not kept.
    if (message.IsTeachIn() && !message.TeachInProfile()) {
      log::Trace("EnOcean Receiver - Get Teach-In Profile: {}", message.TeachInProfile().error());
      return;
    }
    if (!HasRoomForSender()) return;
    log::Info("EnOcean Receiver - Device {} detected", device_id);
    device = AddDevice(device_id);
  }

  if (message.IsTeachIn()) {
    HandleTeachIn(device_id, message);
  } else {
    HandleData(*device, message);
  }
}

void Dongle::HandleTeachIn(const std::string& device_id, const erp::Message& message) {
  const Result<std::optional<DeviceProfile>> profile = message.TeachInProfile();
  if (!profile) {
    log::Trace("EnOcean Receiver - Get Teach-In Profile: {}", profile.error());
    return;
  }
  if (profile->has_value()) AnnounceProfile(device_id, **profile);

  if (message.rorg != erp::Rorg::kGpTeachInRequest) return;
  if (const Result<esp::Request> answer = GpTeachInAnswer(device_id)) requests_.Post(*answer);
}

void Dongle::HandleData(const Device& device, const erp::Message& message) {
  const std::string device_id = device.GetDeviceId();
  if (const std::optional<DeviceProfile> profile = device.GetProfile()) {
    const serial::EnOceanData data{.profile = ProfileName(*profile),
                                   .profile_type = std::string(ProfileType(*profile)),
                                   .profile_raw = *profile,
                                   .data = message.data};
    SendEvent(device_id, data);
    log::Trace("EnOcean Receiver - Event sent: {{NodeId:{} Profile:{} ProfileType:{} Data:[{}]}}",
               device_id, data.profile, data.profile_type, DumpBytes(data.data));
  }
  SendAlive(device_id);
}

void Dongle::AnnounceProfile(const std::string& device_id, const DeviceProfile& profile) {
  log::Info("EnOcean Receiver - Device {} has {} detected", device_id, ProfileDescription(profile));

  SendEvent(device_id, serial::DeviceInfoData{ModelName(profile)});
  SendEvent(device_id, serial::DevicePropertyData{{PropertyForProfile(profile)}});
  SendAlive(device_id);
}

Result<esp::Request> Dongle::GpTeachInAnswer(std::string_view device_id) const {
  erp::Erp2Telegram telegram;
  telegram.message.originator = TRY(erp::ModuleId::FromString(GetDeviceId()));
  telegram.message.rorg = erp::Rorg::kGpTeachInResponse;
  telegram.message.data = kGpTeachInAccepted;
  telegram.destination = TRY(erp::ModuleId::FromString(device_id));
  return esp::TelegramRequest(telegram);
}

std::shared_ptr<Device> Dongle::FindDevice(const std::string& device_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = devices_.find(device_id);
  return found == devices_.end() ? nullptr : found->second;
}

bool Dongle::HasRoomForSender() {
  const std::lock_guard lock(mutex_);
  if (devices_.size() < kMaxSenders) {
    senders_full_ = false;
    return true;
  }
  if (!std::exchange(senders_full_, true)) {
    log::Warn("EnOcean Receiver - {} senders are known, others are left out", kMaxSenders);
  }
  return false;
}

std::shared_ptr<Device> Dongle::AddDevice(const std::string& device_id) {
  auto device = std::make_shared<Device>(device_id);
  {
    const std::lock_guard lock(mutex_);
    const auto [entry, is_new] = devices_.try_emplace(device_id, device);
    if (!is_new) return entry->second;
  }
  added_(*device);
  return device;
}

void Dongle::SendEvent(const std::string& device_id, serial::EventPayload payload) const {
  Notify({.device_id = GetDeviceId(), .node_id = device_id, .payload = std::move(payload)});
}

void Dongle::SendAlive(const std::string& device_id) const {
  SendEvent(device_id, serial::DeviceAliveData{.last_seen = clock_.Now().Utc()});
}

}  // namespace velmor::enocean
