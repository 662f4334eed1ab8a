/*
 * Reads the controllers on a shared bus in turn and keeps the latest that each has told. Collect()
 * only sends requests; replies arrive through OnSerialDataReceived(), where the parser makes
 * messages of them and Handle() stores each one before sending it on as an event. The mutex guards
 * the stored messages, which other callers can read by address.
 */
#include "devices/serial/sensors/pca3xx_master.h"

#include <algorithm>

#include "base/text.h"
#include "devices/serial/periodic_jobs.h"
#include "platform/log/log.h"

namespace velmor::sensors {
namespace {

constexpr Duration kShortestInterval = 60s;

// The bus is the controller's for this long after a request.
constexpr Duration kReplyTime = 500ms;

}  // namespace

Pca3xxMaster::Pca3xxMaster(Setup setup)
    : Sensor(setup, "", std::nullopt),
      interval_(IntervalOf(setup.entry, serial::kPca3xxPolling.period)) {}

void Pca3xxMaster::SetInterval(Duration interval) {
  // A shorter interval is raised, so 30 seconds becomes 60. OnStart() reads the value when it
  // schedules the polling.
  interval_ = std::max(interval, kShortestInterval);
}

std::optional<pca3xx::Reading> Pca3xxMaster::GetMostRecentReading(int address) const {
  return GetRecent(address).reading;
}

std::optional<pca3xx::RegisterStatus> Pca3xxMaster::GetMostRecentRegisterStatus(int address) const {
  return GetRecent(address).status;
}

Pca3xxMaster::Recent Pca3xxMaster::GetRecent(int address) const {
  const std::lock_guard lock(recent_mutex_);
  const auto found = recent_.find(address);
  // An address that has told nothing gives an empty record, so both getters return no value for
  // it.
  return found == recent_.end() ? Recent() : found->second;
}

Status Pca3xxMaster::OnStart() {
  return StartPolling(serial::kPca3xxPolling.Every(interval_),
                      std::bind_front(&Pca3xxMaster::Collect, this));
}

void Pca3xxMaster::Collect(const Context& context) {
  log::Trace("PCA3xx Master - Starting periodic data collection");
  // Each address takes two pauses of 500 ms, whether or not a controller answers, so a sweep lasts
  // at least a second per address.
  for (int address = 1; address <= max_address_; ++address) {
    Read(context, address, "parameters", pca3xx::kParameters);
    if (!GetClock().Sleep(context, kReplyTime)) return;
    Read(context, address, "status", pca3xx::kStatusWords);
    if (!GetClock().Sleep(context, kReplyTime)) return;
  }
}

void Pca3xxMaster::Read(const Context& context, int address, std::string_view what,
                        pca3xx::Block block) {
  log::Trace("PCA3xx Master - Sending {} read command to address 0x{:02X}", what, address);
  const Result<std::string> request = pca3xx::ReadRequest(address, block);
  if (!request) return;

  // A failed write is logged and the sweep goes on to its next request.
  if (const Status written = GetCore().Write(context, *request); !written) {
    log::Error("PCA3xx Master - Read {}: {}", what, written.error());
  }
}

template <typename Message>
void Pca3xxMaster::Handle(const Message& message) {
  {
    // The lock ends with this block, before the event is sent, so a receiver of the event can call
    // the getters without a deadlock. The first message from an address creates its record.
    const std::lock_guard lock(recent_mutex_);
    recent_[message.address].Take(message);
  }
  if (const Status sent = SendRecord(Message::kName, message); !sent) {
    log::Error("failed to parse message: {}", sent.error());
  }
}

void Pca3xxMaster::OnSerialDataReceived(std::string_view bytes) {
  log::Trace("PCA3xx Master - Received: [{}]", Quote(bytes));

  const std::vector<pca3xx::Message> messages = parser_.Parse(bytes);
  // A read that yields no message is logged and does not count as a sign of life.
  if (messages.empty()) {
    log::Error("failed to parse message: <nil>");
    return;
  }

  for (const pca3xx::Message& message : messages) {
    // The visit calls Handle() with the message's own type, which decides what is stored and under
    // which name it is sent.
    std::visit([this](const auto& content) { Handle(content); }, message);
  }
  SendAlive();
}

}  // namespace velmor::sensors
