/*
 * Turns the hub's operations into requests to the dongle, and the bytes that come back into events
 * and replies. A request takes the lock of its command, goes out through the executor, and keeps
 * the lock until its reply is in or its wait has failed. In the other direction the receive buffer
 * cuts frames with TakeFrame(), and a parsed frame raises its events before the executor sees it.
 * Requests of one operation can share an Operation, which keeps their common time.
 */
#include "devices/serial/zigbee/v2/module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/log/log.h"

namespace velmor::zigbee_v2 {
namespace {

using zigbee::DeviceId;
using zigbee::Page;

constexpr uint8_t kFullSaturation = 255;

// Of all the commands that devices send, the hub acts on this one only.
std::optional<zigbee::UplinkData> ToZoneStatusUplink(const ClusterSpecific& body) {
  if (body.source.cluster_id != zigbee::kClusterIasZone) return std::nullopt;
  if (body.command != zigbee::kZoneStatusChangeNotification) return std::nullopt;

  // Two bytes are read and the rest is ignored: 21 01 00 00 gives 0x0121, while a lone 21 fails
  // Check() and raises nothing.
  ByteReader payload(body.payload, ByteOrder::kLittle);
  const uint16_t zone_status = payload.Uint16();
  if (!payload.Check()) return std::nullopt;
  return zigbee::ZoneStatusUplink(body.source.device_id, body.source.endpoint, zone_status);
}

// Raises the events that a body stands for.
struct EventRaiser {
  zigbee::EventHandler& handler;

  void operator()(const zigbee::NetworkInfo& info) const { handler.NetworkInfoReceived(info); }
  void operator()(const DeviceJoined& notice) const { handler.DeviceJoined(notice.device_id); }
  void operator()(const DeviceLeft& notice) const { handler.DeviceLeft(notice.device_id); }
  void operator()(const zigbee::StatusReport& report) const { handler.OnReceiveReport(report); }

  void operator()(const DeviceList& page) const {
    for (const DeviceId id : page.entries) handler.DeviceInfoReceived({.device_id = id});
  }

  void operator()(const ClusterSpecific& body) const {
    if (const auto uplink = ToZoneStatusUplink(body)) handler.OnReceiveUplinkData(*uplink);
  }

  // std::visit needs an overload for each type of body. Because of this one, a type added later
  // compiles, but raises no event.
  void operator()(const auto& /*other*/) const {}
};

// These come at every poll of the dongle, and would drown the log.
bool IsPolled(Command command) {
  return command == Command::kNetworkInfo || command == Command::kDeviceList;
}

void SayPassThroughIsUnsupported() { std::puts("zigbee passthrough not supported"); }

}  // namespace

// The handlers are set last, when all members are built, since bytes that arrive go straight to
// received_ and executor_.
ZigbeeModule::ZigbeeModule(serial::Core& core, Duration command_limit)
    : core_(core),
      command_limit_(command_limit),
      received_(std::bind_front(&ZigbeeModule::TakeFrame, this)),
      executor_(core) {
  core_.SetDataHandler(this);
  core_.SetErrorHandler(this);
}

ZigbeeModule::~ZigbeeModule() {
  core_.SetDataHandler(nullptr);
  core_.SetErrorHandler(nullptr);
}

// The key is the code in decimal, "8212" for kLevelSet (0x2014). The caller must keep the result
// until its reply is in, or the next request with the command goes out too early.
Result<KeyedLocks::Held> ZigbeeModule::HoldCommand(const Context& context, Command command) {
  Result<KeyedLocks::Held> held =
      commands_.Acquire(context, std::to_string(static_cast<uint16_t>(command)));
  if (held.Is(kErrDeadlineExceeded)) return held.error().Wrap("request timed out");
  return held;
}

ZigbeeModule::Operation::Operation(const Context& caller, Duration limit)
    : caller_(caller), end_(std::chrono::steady_clock::now() + limit), allowance_(limit) {}

// Moves the end later by the time spent waiting, as far as the allowance goes. The sum of end_ and
// allowance_ never changes, so the operation ends at most two limits after it began. With a limit
// of 300 ms, a first wait of 200 ms costs no time of its own; one of 400 ms costs 100 ms.
Result<KeyedLocks::Held> ZigbeeModule::Operation::Hold(ZigbeeModule& module, Command command) {
  const Deadline began = std::chrono::steady_clock::now();
  Result<KeyedLocks::Held> held =
      module.HoldCommand(caller_.WithDeadline(end_ + allowance_), command);
  const Duration waited = std::min<Duration>(std::chrono::steady_clock::now() - began, allowance_);
  end_ += waited;
  allowance_ -= waited;
  return held;
}

Status ZigbeeModule::SendRequest(const Context& context, Request request) {
  // Lives to the end of the function, so the lock covers the wait for the reply and not just the
  // sending.
  const KeyedLocks::Held held = TRY(HoldCommand(context, request.command));
  TRY(executor_.Execute(context, std::move(request)));
  return {};
}

Status ZigbeeModule::Send(Operation& operation, Request request) {
  const KeyedLocks::Held held = TRY(operation.Hold(*this, request.command));
  // Remaining() must come after Hold(), which may have moved the end.
  TRY(executor_.Execute(operation.Remaining(), std::move(request)));
  return {};
}

Result<zigbee::AppVersion> ZigbeeModule::GetVersion(const Context& context) {
  const Version version = TRY(Ask<Versions>(Limited(context), {Command::kVersion})).software;
  return zigbee::AppVersion{version.major, version.minor, version.patch};
}

Result<zigbee::NetworkInfo> ZigbeeModule::GetNetwork(const Context& context) {
  return Ask<zigbee::NetworkInfo>(Limited(context), {Command::kNetworkInfo});
}

Status ZigbeeModule::CreateNetwork(const Context& context) {
  return Send(Limited(context), {Command::kNetworkCreate});
}

Status ZigbeeModule::Reset(const Context& context) {
  return Send(Limited(context), {Command::kHardwareReset});
}

// The time travels in one byte, so only 0 to 255 seconds reach the dongle as given.
Status ZigbeeModule::EnableJoining(const Context& context, int seconds) {
  return Send(Limited(context), PermitJoining(static_cast<uint8_t>(seconds)));
}

// Reads a table page by page within one Operation, so a long table gets no more time than a short
// one. Of three devices, the first page may bring two and cursor 2; the next request starts at 2,
// and its cursor of 3 equals the total and ends the loop. An error on any page drops what was read
// before it.
template <typename Entry>
Result<std::vector<Entry>> ZigbeeModule::ReadDeviceTable(const Context& context, Command list) {
  Operation limited = Limited(context);
  std::vector<Entry> entries;
  for (int start = 0;;) {
    const Page<Entry> page =
        TRY(Ask<Page<Entry>>(limited, DevicePage(list, static_cast<uint8_t>(start))));
    entries.insert(entries.end(), page.entries.begin(), page.entries.end());

    // A cursor that has not passed start would fetch the same page without end. Its entries are
    // already added by then, so the result can hold duplicates.
    if (page.entries.empty() || page.cursor == page.total || page.cursor <= start) return entries;
    start = page.cursor;
  }
}

// The entries can be dropped, as each page raised DeviceInfoReceived() for its devices before its
// reply got here.
Status ZigbeeModule::FetchDevices(const Context& context) {
  TRY(ReadDeviceTable<DeviceId>(context, Command::kDeviceList));
  return {};
}

Result<int> ZigbeeModule::GetNetworkDeviceCount(const Context& context) {
  return TRY(Ask<DeviceCount>(Limited(context), {Command::kDeviceCount})).count;
}

Result<std::map<DeviceId, std::string>> ZigbeeModule::GetDeviceDescriptions(
    const Context& context) {
  const auto table = TRY(ReadDeviceTable<DeviceDetails>(context, Command::kDeviceDetailList));
  std::map<DeviceId, std::string> models;
  for (const DeviceDetails& details : table) models[details.device_id] = details.model;
  return models;
}

Status ZigbeeModule::RemoveDevice(const Context& context, DeviceId id) {
  return Send(Limited(context), DeviceRemove(id));
}

Status ZigbeeModule::SetOnOff(const Context& context, DeviceId id, Endpoint endpoint, bool on) {
  return Send(Limited(context), DeviceOn(id, endpoint, on));
}

Status ZigbeeModule::SetLevel(const Context& context, DeviceId id, Endpoint endpoint, int level) {
  return Send(Limited(context), DeviceLevel(id, endpoint, static_cast<uint8_t>(level)));
}

Status ZigbeeModule::SetHue(const Context& context, DeviceId id, Endpoint endpoint, uint8_t hue) {
  // Saturation only makes the hue show better; a light may well refuse it.
  Send(Limited(context), DeviceSaturation(id, endpoint, kFullSaturation)).Ignore();
  // Has an Operation of its own, so a saturation request without an answer leaves the time for the
  // hue untouched.
  return Send(Limited(context), DeviceHue(id, endpoint, hue));
}

Status ZigbeeModule::SetLight(const Context& context, DeviceId id, Endpoint endpoint,
                              const zigbee::Color& color) {
  // Shared by all three requests. A braced list is evaluated from left to right, which fixes their
  // order, and a failed request does not stop the ones after it.
  Operation limited = Limited(context);
  return zigbee::AnySucceeded({
      Send(limited, DeviceLevel(id, endpoint, static_cast<uint8_t>(color.brightness))),
      Send(limited, DeviceHue(id, endpoint, color.hue)),
      Send(limited, DeviceSaturation(id, endpoint, color.saturation)),
  });
}

Result<std::optional<zigbee::ReportingConfig>> ZigbeeModule::GetDeviceReportingConfig(
    const Context& context, const zigbee::DeviceCluster& cluster, zigbee::AttributeId attribute) {
  // Query() is bound by the caller's context alone, not by command_limit_. A reply without
  // configurations is a success that holds nothing.
  const auto reply = TRY(Query<DataReportConfig>(context, ReadReportingConfig(cluster, attribute)));
  if (reply.configs.empty()) return std::nullopt;
  return reply.configs.front();
}

Status ZigbeeModule::SetDeviceReportingConfig(const Context& context,
                                              const zigbee::DeviceCluster& cluster,
                                              std::span<const zigbee::ReportingConfig> configs) {
  return SendRequest(context, WriteReportingConfig(cluster, configs));
}

void ZigbeeModule::RegisterDeviceHandler(DeviceId /*id*/, zigbee::UserDataHandler /*handler*/) {
  SayPassThroughIsUnsupported();
}

void ZigbeeModule::UnregisterDeviceListener(DeviceId /*id*/) { SayPassThroughIsUnsupported(); }

void ZigbeeModule::OnSerialDataReceived(std::string_view bytes) { received_.Feed(bytes); }

// Tells the buffer whether `bytes` start with a frame, with part of one, or with neither. The
// answer does not depend on `handle`, but events, replies and log lines come with kYes only.
serial::FrameCut ZigbeeModule::TakeFrame(std::string_view bytes,
                                         serial::FrameBuffer::Handle handle) {
  const Result<Response> response = ParseResponse(bytes);
  if (response) {
    if (handle == serial::FrameBuffer::Handle::kYes) OnResponseReceived(*response);
    return serial::FrameCut::Frame(response->length);
  }
  // Waiting for the rest of something that cannot become a frame would hold up the good frames
  // behind it.
  if (response.Is(kErrDataTooShort)) {
    return MayBeginFrame(bytes, zigbee::ReceiveBuffer::kMaxBufferedBytes)
               ? serial::FrameCut::Partial()
               : serial::FrameCut::NoFrame();
  }
  // Only where the search stands, not at every byte that it looks at further on.
  if (handle == serial::FrameBuffer::Handle::kYes) {
    log::Trace("Buffered Parser - Parse response: {}", response.error());
  }
  // A frame whose checksum is right but whose data does not fill the body of its command, such as a
  // report whose attributes a device put together, is passed over whole: what a device put into it
  // is no frame of the dongle's. It raises no event, but it is still the dongle's answer to a
  // request with its command, if one waits, which is then told that the body does not match at once
  // rather than after its time runs out.
  if (const std::optional<Response> intact = ParseIntactFrame(bytes)) {
    if (handle == serial::FrameBuffer::Handle::kYes) executor_.ReceiveResponse(*intact);
    return serial::FrameCut::Frame(intact->length);
  }
  return serial::FrameCut::NoFrame();
}

void ZigbeeModule::OnResponseReceived(const Response& response) {
  if (!IsPolled(response.command)) {
    log::Trace("Zigbee Receiver - Parsed payload: {}", Describe(response));
  }
  // A parsed pass-through frame ends here, without an event and without completing a request.
  if (response.command == Command::kPassThrough) return;

  // Events first, so that an operation which returns finds the effects of its reply in place.
  WithEventHandler([&](zigbee::EventHandler& handler) {
    // The outcome is in the status, not in the body, so the visitor below could not report it.
    if (response.command == Command::kNetworkDisband) {
      handler.OnNetworkDisband(IsSuccess(response.status));
    }
    std::visit(EventRaiser{handler}, response.body);
  });
  executor_.ReceiveResponse(response);
}

}  // namespace velmor::zigbee_v2
