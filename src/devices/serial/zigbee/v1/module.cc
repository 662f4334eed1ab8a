/*
 * Turns the calls of the module's users into requests, and the bytes of the dongle into replies
 * and events. A call goes through Ask or Order to the request queue and waits there. Incoming
 * bytes go through the receive buffer to TakeFrame, which raises the event of a payload and then
 * answers the queue. User data takes a path of its own, to the handler registered for its device.
 * Both sides share the device information layout, which GetVersion sets and TakeFrame reads.
 */
#include "devices/serial/zigbee/v1/module.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "platform/log/log.h"

namespace velmor::zigbee_v1 {
namespace {

using zigbee::DeviceId;

constexpr Duration kTimeout = 5s;
constexpr Duration kNetworkTimeout = 12s;

template <typename Record>
Result<Record> Expect(Result<Payload> reply) {
  if (!reply) return reply.error();
  // The payload is a variant, so a reply that decoded well can still hold another kind of record,
  // such as the status of a refusal where a version was asked for.
  Record* record = std::get_if<Record>(&*reply);
  if (record == nullptr) return zigbee::kErrUnmatchPayload;
  return std::move(*record);
}

template <typename Record>
Result<Record> Ask(RequestQueue& requests, const Context& context, Command command,
                   Duration timeout = kTimeout) {
  return Expect<Record>(requests.Request(context.WithTimeout(timeout), std::move(command)));
}

// Sends a command that is answered with a status.
Status Order(RequestQueue& requests, const Context& context, Command command,
             Duration timeout = kTimeout) {
  // A failure to get any status returns here with its own error. A status that arrived but is no
  // success becomes an error below, with the status text as its message.
  const auto status = TRY(Ask<CommandStatus>(requests, context, std::move(command), timeout));
  if (!status.Success()) return Error(status.String());
  return {};
}

// Stops early when the dongle's cursor does not advance, when a page brings nothing, and after the
// entries of the largest network.
template <typename Entry>
Result<std::vector<Entry>> AskForAllPages(RequestQueue& requests, const Context& context,
                                          Command (*page_at)(int start_index)) {
  std::vector<Entry> entries;
  for (int index = 0;;) {
    // A page that fails discards the entries of the pages before it, while the early stops below
    // return what was read.
    const auto page = TRY(Ask<zigbee::Page<Entry>>(requests, context, page_at(index)));
    entries.insert(entries.end(), page.entries.begin(), page.entries.end());
    // With a total of 2, cursor 1 after index 0 leads to a second request at index 1, and cursor 2
    // ends the loop. A cursor still at 1 after index 1 ends it too, since asking again would bring
    // the same page for ever.
    if (page.cursor >= page.total || page.cursor <= index || page.entries.empty()) return entries;
    // Checked after a whole page is added, so the result can be longer than the limit by part of a
    // page.
    if (entries.size() >= static_cast<size_t>(zigbee::kMaxNetworkDevices)) {
      log::Warn("Zigbee Receiver - Read only the first {} of {} table entries", entries.size(),
                page.total);
      return entries;
    }
    index = page.cursor;
  }
}

// Raises the event that a payload stands for, if any.
struct EventRaiser {
  zigbee::EventHandler& handler;
  // Needed because several commands share a payload type: a bare device ID or a status does not
  // tell which event it stands for.
  CommandCode code;

  void operator()(const zigbee::DeviceInfo& info) const { handler.DeviceInfoReceived(info); }
  void operator()(const zigbee::NetworkInfo& info) const { handler.NetworkInfoReceived(info); }
  void operator()(const zigbee::StatusReport& report) const { handler.OnReceiveReport(report); }

  void operator()(const DeviceId& id) const {
    if (code == CommandCode::kDeviceJoined) handler.DeviceJoined(id);
    if (code == CommandCode::kDeviceLeft) handler.DeviceLeft(id);
  }

  // Success and failure are both passed on, but for leaving the network alone. The statuses of
  // other commands matter just to the caller that waits for them.
  void operator()(const CommandStatus& status) const {
    if (code == CommandCode::kLeaveNetwork) handler.OnNetworkDisband(status.Success());
  }

  void operator()(const ZclCommand& command) const {
    // Other commands of a cluster are decoded but raise no event.
    if (const auto* change = std::get_if<ZoneStatusChangeNotification>(&command.data)) {
      handler.OnReceiveUplinkData(zigbee::ZoneStatusUplink(
          command.cluster.device_id, command.cluster.endpoint, change->zone_status));
    }
  }

  // std::visit needs an overload for each kind of payload. The overloads above win over this
  // template on an exact match, so it takes the rest. A new kind of payload therefore raises
  // nothing until it gets an overload of its own.
  void operator()(const auto& /*other*/) const {}
};

}  // namespace

ZigbeeModule::ZigbeeModule(serial::Core& core)
    : buffer_(std::bind_front(&ZigbeeModule::TakeFrame, this)), requests_(core) {}

void ZigbeeModule::OnErrorReceived(const Error& error) {
  log::Error("Zigbee Receiver - Received error: {}", error);
}

Result<zigbee::AppVersion> ZigbeeModule::GetVersion(const Context& context) {
  const auto version = TRY(Ask<zigbee::AppVersion>(requests_, context, {CommandCode::kAppVersion}));
  // Until this has run, device information is read in the short layout, so the version has to be
  // asked for before the devices of newer firmware are fetched. The member is atomic because
  // TakeFrame may read it on the thread that receives.
  layout_ = DeviceInfoLayoutOf(version);
  return version;
}

Result<zigbee::NetworkInfo> ZigbeeModule::GetNetwork(const Context& context) {
  return Ask<zigbee::NetworkInfo>(requests_, context, {CommandCode::kNetworkInfo});
}

Status ZigbeeModule::CreateNetwork(const Context& context) {
  return Order(requests_, context, {CommandCode::kCreateNetwork}, kNetworkTimeout);
}

Status ZigbeeModule::Reset(const Context& context) {
  return Order(requests_, context, {CommandCode::kLeaveNetwork}, kNetworkTimeout);
}

Status ZigbeeModule::EnableJoining(const Context& context, int seconds) {
  return Order(requests_, context, NewEnableJoinCommand(seconds));
}

Status ZigbeeModule::FetchDevices(const Context& context) {
  const int count = TRY(GetNetworkDeviceCount(context));
  // exchange returns the old value, so the warning is logged once in the module's life, however
  // often the devices are fetched. The flag is left alone while the count is within the limit.
  if (count > zigbee::kMaxNetworkDevices && !warned_of_size_.exchange(true)) {
    log::Warn("Zigbee Receiver - Read only the first {} of {} devices", zigbee::kMaxNetworkDevices,
              count);
  }
  // A context that ends midway stops the loop, and the result is still a success.
  for (int index = 0; index < std::min(count, zigbee::kMaxNetworkDevices) && !context.Done();
       ++index) {
    // The device information reaches its users through the event that TakeFrame raises, so the
    // returned copy is not needed.
    GetDeviceInfo(context, index).Ignore();  // One bad entry must not hide the others.
  }
  return {};
}

Result<int> ZigbeeModule::GetNetworkDeviceCount(const Context& context) {
  return TRY(Ask<DeviceCount>(requests_, context, {CommandCode::kNetworkDeviceCount})).count;
}

Result<zigbee::DeviceInfo> ZigbeeModule::GetDeviceInfo(const Context& context, int index) {
  return Ask<zigbee::DeviceInfo>(requests_, context, NewGetDeviceInfoCommand(index));
}

Result<std::map<DeviceId, std::string>> ZigbeeModule::GetDeviceDescriptions(
    const Context& context) {
  const auto entries =
      TRY(AskForAllPages<DeviceListEntry>(requests_, context, NewGetDeviceListCommand));

  std::map<DeviceId, std::string> descriptions;
  // When a device is listed twice, its last description wins.
  for (const DeviceListEntry& entry : entries) descriptions[entry.device_id] = entry.description;
  return descriptions;
}

Status ZigbeeModule::RemoveDevice(const Context& context, DeviceId id) {
  return Order(requests_, context, NewRemoveDeviceCommand(id));
}

Status ZigbeeModule::BindDevice(const Context& context, DeviceId id) {
  return Order(requests_, context, NewBindDeviceCommand(id));
}

Result<std::vector<zigbee::WhitelistEntry>> ZigbeeModule::GetWhitelistEntries(
    const Context& context) {
  return AskForAllPages<zigbee::WhitelistEntry>(requests_, context, NewGetReportWhitelistCommand);
}

Status ZigbeeModule::AddWhitelistEntry(const Context& context,
                                       const zigbee::WhitelistEntry& entry) {
  return Order(requests_, context, NewSetReportWhitelistCommand(entry));
}

Status ZigbeeModule::SetOnOff(const Context& context, DeviceId id, Endpoint endpoint, bool on) {
  return Order(requests_, context, NewSetOnOffCommand(id, endpoint, on));
}

Status ZigbeeModule::SetLevel(const Context& context, DeviceId id, Endpoint endpoint, int level) {
  return Order(requests_, context, NewSetLevelCommand(id, endpoint, level));
}

Status ZigbeeModule::SetHue(const Context& context, DeviceId id, Endpoint endpoint, uint8_t hue) {
  return Order(requests_, context, NewSetHueCommand(id, endpoint, hue));
}

Status ZigbeeModule::SetLight(const Context& context, DeviceId id, Endpoint endpoint,
                              const zigbee::Color& color) {
  // A braced list is evaluated in order: on, hue, level. Each is sent and waited for even when the
  // one before it failed, so with a silent dongle the call can take three timeouts, 15 seconds.
  return zigbee::AnySucceeded({SetOnOff(context, id, endpoint, true),
                               SetHue(context, id, endpoint, color.hue),
                               SetLevel(context, id, endpoint, color.brightness)});
}

Result<std::optional<zigbee::ReportingConfig>> ZigbeeModule::GetDeviceReportingConfig(
    const Context& context, const zigbee::DeviceCluster& cluster, zigbee::AttributeId attribute) {
  // Bypasses Ask, so no time limit is added: the wait lasts as long as the caller's context
  // allows.
  const auto reply = TRY(Expect<GetReportConfigReply>(
      requests_.Request(context, NewGetReportConfigCommand(cluster, attribute))));
  // No configuration is an answer in its own right, and is kept apart from a failed request.
  if (reply.configs.empty()) return std::nullopt;
  return reply.configs.front();
}

Status ZigbeeModule::SetDeviceReportingConfig(const Context& context,
                                              const zigbee::DeviceCluster& cluster,
                                              std::span<const zigbee::ReportingConfig> configs) {
  return requests_.Post(context, NewSetReportConfigCommand(cluster, configs));
}

Status ZigbeeModule::SendUserData(const Context& context, DeviceId id, std::string_view data) {
  return requests_.Post(context, NewPassThroughCommand(id, data));
}

void ZigbeeModule::RegisterDeviceHandler(DeviceId id, zigbee::UserDataHandler handler) {
  const std::lock_guard lock(user_data_mutex_);
  user_data_handlers_[id] = std::move(handler);
}

// Deliveries hold the same mutex, so once this returns the handler is not running and will not be
// called again. What it refers to may then be destroyed.
void ZigbeeModule::UnregisterDeviceListener(DeviceId id) {
  const std::lock_guard lock(user_data_mutex_);
  user_data_handlers_.erase(id);
}

// Tells the buffer what its bytes begin with: Partial when more bytes could complete a frame,
// NoFrame when they cannot be the start of one, and Frame with the number of bytes to consume.
serial::FrameCut ZigbeeModule::TakeFrame(std::string_view bytes,
                                         serial::FrameBuffer::Handle handle) {
  const Result<size_t> size = ValidateBytes(bytes);
  if (!size) {
    // The two errors that more bytes can cure. With the others, waiting would not help, as the
    // bytes already there are wrong.
    const bool partial = size.Is(kErrFrameTooShort) || size.Is(kErrIncompletePayload);
    return partial ? serial::FrameCut::Partial() : serial::FrameCut::NoFrame();
  }
  const Result<Reply> reply = ParseReply(bytes, layout_);
  // The framing holds but the reply flag is not set, so these bytes are not consumed as a frame,
  // unlike those with an unreadable payload below.
  if (reply.Is(kErrNotResponse)) return serial::FrameCut::NoFrame();
  if (!reply) {
    // A whole frame of the dongle's whose payload is not read here, such as a device's command of
    // another cluster, is passed over whole: what a device put into it is no frame of the dongle's.
    if (handle == serial::FrameBuffer::Handle::kYes) {
      // A report that the dongle framed well but whose values cannot be trusted is the device's
      // fault, which the debug log shows.
      if (reply.Is(kErrReportTooLong)) {
        log::Debug("Zigbee Receiver - Dropped a report: {}", reply.error());
      } else {
        log::Trace("Zigbee Receiver - Passed over a frame: {}", reply.error());
      }
    }
    return serial::FrameCut::Frame(*size);
  }
  // The buffer only wants to know where the frame ends, so nothing is logged, raised or answered.
  if (handle == serial::FrameBuffer::Handle::kNo) return serial::FrameCut::Frame(reply->frame_size);

  log::Trace("Zigbee Receiver - Parsed command: {}({:X})", CommandName(reply->code),
             static_cast<uint16_t>(reply->code));
  log::Trace("Zigbee Receiver - Parsed payload: {}", DescribePayload(reply->payload));

  // User data is no reply to a request: it raises no event and must not reach the queue, so it
  // stops here.
  if (const auto* passed = std::get_if<PassThrough>(&reply->payload)) {
    DeliverUserData(*passed);
    return serial::FrameCut::Frame(reply->frame_size);
  }

  // The event comes first, so that a caller finds the dongle's state already changed by its reply.
  WithEventHandler([&reply](zigbee::EventHandler& handler) {
    std::visit(EventRaiser{handler, reply->code}, reply->payload);
  });
  requests_.Answer(*reply);
  return serial::FrameCut::Frame(reply->frame_size);
}

void ZigbeeModule::DeliverUserData(const PassThrough& passed) {
  const std::lock_guard lock(user_data_mutex_);
  const auto found = user_data_handlers_.find(passed.device_id);
  // Runs with the mutex held, so a handler must not register or unregister a handler itself, since
  // a std::mutex cannot be locked twice by one thread. Data for a device without a handler is
  // dropped.
  if (found != user_data_handlers_.end()) found->second(passed.user_data);
}

}  // namespace velmor::zigbee_v1
