#include "devices/serial/sensors/tr7a_device.h"

#include <functional>

#include "devices/serial/periodic_jobs.h"
#include "devices/serial/port/frame_buffer.h"
#include "platform/log/log.h"

namespace velmor::sensors {
namespace {

constexpr char kName[] = "TR7A";
constexpr char kKindId[] = "89b51f3e-f0fd-459e-b709-9b1ac74d3e39";

constexpr int kInformationTries = 8;
constexpr Duration kInformationPause = 1s;

}  // namespace

Tr7aDevice::Tr7aDevice(Setup setup) : Sensor(setup, kName, TextList{kKindId}) {}

Status Tr7aDevice::OnStart() {
  TRY(GetTasks().Spawn(std::bind_front(&Tr7aDevice::RequestDeviceInformation, this)));
  return StartPolling(serial::kTr7aPolling, [this](const Context& context) {
    Request(context, tr7a::Command::kGetTemperature);
  });
}

void Tr7aDevice::RequestDeviceInformation(const Context& context) {
  for (int tries = 0; tries < kInformationTries && !IsIdentified(); ++tries) {
    Request(context, tr7a::Command::kGetDeviceInfo);
    if (!GetClock().Sleep(context, kInformationPause)) return;
  }
}

void Tr7aDevice::Request(const Context& context, tr7a::Command command) {
  // A failed write is a request without a reply; the next one follows anyway.
  GetCore().Write(context, tr7a::Request(command)).Ignore();
}

bool Tr7aDevice::IsIdentified() const {
  const std::lock_guard lock(record_mutex_);
  return !record_.model.empty() && !record_.serial_number.empty();
}

void Tr7aDevice::OnSerialDataReceived(std::string_view bytes) {
  // A reply may come in several reads, and what comes before it is noise or a damaged reply.
  serial::AppendBounded(received_, bytes, tr7a::kLongestReply);
  const std::optional<std::string_view> reply = tr7a::FindReply(received_);
  if (!reply) return;

  const std::optional<tr7a::Record> record = TakeReply(*reply);
  received_.clear();
  if (!record) return;

  if (const Status sent = SendRecord(kName, *record); !sent) {
    log::Error("TR7A {} - Failed to convert TR7A data to map - {}", GetDeviceId(), sent.error());
    return;
  }
  SendAlive();
}

std::optional<tr7a::Record> Tr7aDevice::TakeReply(std::string_view reply) {
  const std::lock_guard lock(record_mutex_);
  if (record_.Update(reply) != tr7a::Command::kGetTemperature) return std::nullopt;
  return record_;
}

}  // namespace velmor::sensors
