#include "devices/analytics/events.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/hardware_address.h"
#include "base/time.h"
#include "base/uuid.h"
#include "devices/analytics/data_kinds.h"
#include "net/http/status.h"
#include "platform/log/log.h"
#include "platform/rest/body_bounds.h"
#include "value/json.h"

namespace velmor::analytics {
namespace {

constexpr std::string_view kPictureData = "dataBase64";
constexpr std::string_view kImageMembers[] = {"sceneImage", "objectImage", "faceImage",
                                              "resultImage", "thumb"};
constexpr std::string_view kImagesV2Members[] = {
    "sceneImage", "objectImage", "faceImage", "resultImage", "sceneThumb", "resultThumb", "thumb"};

constexpr struct {
  std::string_view software;
  const char* event_type;
} kInformationEvents[] = {
    {"WV-XAE207W", "OCCUPANCY INFO"},
    {"WV-XAE200WUX", "CROSS LINE INFO"},
    {"common", "COMMON INFO"},
};

constexpr struct {
  std::string_view code;
  std::string_view event_type;
} kAlarmEvents[] = {
    {"32", "INTRUDER ALARM"},          {"33", "LOITERING ALARM"},
    {"34", "DIRECTION ALARM"},         {"38", "CROSS LINE ALARM"},
    {"62", "OCCUPANCY ALARM (AREA1)"}, {"63", "OCCUPANCY ALARM (AREA2)"},
    {"64", "OCCUPANCY ALARM (AREA3)"}, {"65", "OCCUPANCY ALARM (AREA4)"},
};
constexpr std::string_view kOtherAlarm = "COMMON ALARM";

// The member of an object, or null when the value is no object or the member is absent.
Value* MutableMember(Value& value, std::string_view key) {
  if (!value.IsObject()) return nullptr;
  Object& members = value.MutableObject();
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

void RemovePictureData(Value* picture) {
  if (picture == nullptr || !picture->IsObject()) return;
  Object& members = picture->MutableObject();
  if (const auto found = members.find(kPictureData); found != members.end()) members.erase(found);
}

void RemovePictureData(Value& holder, std::span<const std::string_view> members) {
  if (!holder.IsObject()) return;
  for (const std::string_view member : members) RemovePictureData(MutableMember(holder, member));
}

// A required member: its absence, or another type, is the failure of the handling.
template <typename Check>
Result<const Value*> Required(const Value& holder, std::string_view key, Check is_right_type) {
  const Value* member = holder.Find(key);
  if (member == nullptr || !is_right_type(*member)) {
    log::Error("Param[{}] not found.", key);
    return Error(fmt::format("Param[{}] not found", key));
  }
  return member;
}

const auto kIsText = [](const Value& value) { return value.IsText(); };
const auto kIsObject = [](const Value& value) { return value.IsObject(); };
const auto kIsNumber = [](const Value& value) { return value.IsNumber(); };

// The number with any fraction dropped; null for one that no channel can have, since converting
// it would be undefined.
std::optional<int64_t> WholePart(const Value& number) {
  if (const int64_t* integer = number.IfInt()) return *integer;
  if (const uint64_t* natural = number.IfUint()) {
    if (*natural > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*natural);
  }
  const double value = number.IfDouble() != nullptr ? *number.IfDouble() : *number.IfFloat32();
  const double whole = std::trunc(value);
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(whole);
}

readings::Datareadings NewReading(const BoundServer& binding, std::string_view data) {
  readings::Datareadings reading;
  reading.origin = {binding.area_id, binding.layer_id, binding.data_kind_id,
                    binding.virtual_device_id, binding.device_id};
  reading.timestamp = FormatRfc3339FixedNano(Time::Now().Local());
  reading.data_id = NewIdentifier();
  reading.data_type = readings::DataType::kJson;
  reading.data = std::string(data);
  return reading;
}

// The event as the data of its readings. Past what the trigger manager takes of a reading it is
// refused at once with 413, as the trigger manager would refuse it: a text's "<" takes six bytes
// in the data, and the reading's escapes more again, so that an event of 8 MiB took the manager
// to 180 MB before the trigger manager refused it.
Result<std::string> EventData(const Value& event) {
  Result<std::string> data = json::Encode(event, {.max_size = kMaxReadingsBody});
  if (data.Is(kErrTooLarge)) {
    return http::WithStatus(
        http::kContentTooLarge,
        Errorf(kErrTooLarge, "the event's reading would be longer than {} bytes",
               kMaxReadingsBody));
  }
  return data;
}

}  // namespace

ReadingSender TriggerManagerSender(peer::Client client) {
  return [client = std::move(client)](const Context& context,
                                      const readings::Datareadings& reading) -> Status {
    const Result<http::Reply> reply = client.PostJson(context, reading);
    if (reply) return {};
    if (const auto* refusal = reply.error().As<peer::RefusalDetail>()) {
      return reply.error().WithText(
          fmt::format("Fail to send data reading to loomix. code :{}", refusal->status));
    }
    return reply.error();
  };
}

const char* InformationEventType(std::string_view external_software) {
  for (const auto& [software, event_type] : kInformationEvents) {
    if (software == external_software) return event_type;
  }
  return nullptr;
}

Result<Value> AlarmEvent(const net::Query& query) {
  const HardwareAddress address = TRY(ParseHardwareAddress(query.Get("mac")));
  const std::string code = query.Get("alarm2");
  std::string_view event_type = kOtherAlarm;
  for (const auto& alarm : kAlarmEvents) {
    if (alarm.code == code) event_type = alarm.event_type;
  }
  return Value(Object{{"CameraIPaddress", query.Get("ip")},
                      {"CameraMACaddress", FormatHardwareAddress(address)},
                      {"Time", query.Get("time")},
                      {"TimeZone", query.Get("gmt")},
                      {"SummerTime", query.Get("st")},
                      {"AlarmMessageHex", code},
                      {"EventType", event_type}});
}

void RemovePictures(Value& event) {
  if (Value* images = MutableMember(event, "images"); images != nullptr && images->IsList()) {
    for (Value& image : images->MutableList()) RemovePictureData(&image);
  }
  if (Value* images = MutableMember(event, "imagesV2"))
    RemovePictureData(*images, kImagesV2Members);
  if (Value* image = MutableMember(event, "image")) RemovePictureData(*image, kImageMembers);
  if (Value* attachment = MutableMember(event, "attachment")) {
    RemovePictureData(MutableMember(*attachment, "faceTemplate"));
  }
}

Status EventIntake::Deliver(const Context& context, const std::vector<BoundServer>& selected,
                            std::string_view data, std::string_view failure_label) {
  std::optional<Error> not_stored;
  std::optional<Error> refused;
  for (const BoundServer& binding : selected) {
    const Status sent = send_(context, NewReading(binding, data));
    if (sent) continue;
    log::Error("Failed to send data to manager.{}  err : {}", failure_label, sent.error());
    Error outward = peer::OutwardError(sent.error(), "the trigger manager");
    if (peer::MaySucceedLater(sent.error())) {
      if (!not_stored) not_stored = std::move(outward);
    } else if (!refused) {
      refused = http::WithStatus(peer::RefusalStatus(sent.error()), outward);
    }
  }
  // A reading that the trigger manager could not take, or that reached no trigger manager, is
  // worth sending again; one that it refused would be refused again, and the sender is told so.
  if (not_stored) return *not_stored;
  if (refused) return *refused;
  return {};
}

Status EventIntake::HandleServerEvent(const Context& context, Value event) {
  const std::lock_guard lock(mutex_);
  const std::string id = *TRY(Required(event, "id", kIsText))->IfText();
  const Value& source = *TRY(Required(event, "source", kIsObject));
  const std::string ivar_id = *TRY(Required(source, "ivarId", kIsText))->IfText();

  std::vector<BoundServer> selected;
  bool face_detector = false;
  std::string event_name;
  {
    const std::shared_ptr<const Caches> caches = registry_.Snapshot();
    const Server* server = caches->FindByKey(ivar_id);
    if (server == nullptr) {
      log::Info("server {} not registerd.", ivar_id);
      return {};
    }
    const std::optional<int64_t> channel = WholePart(*TRY(Required(source, "channel", kIsNumber)));
    const Value& common = *TRY(Required(event, "common", kIsObject));
    event_name = *TRY(Required(common, "type", kIsText))->IfText();
    face_detector = event["image"].IsObject() && event_name == "IOD" &&
                    event["setting"]["iod"]["detector"] == Value("FD");
    const int64_t event_type = ServerEventType(event_name);

    for (const BoundServer& binding : caches->bindings) {
      const Node* node = server->FindNode(binding.device_id);
      if (binding.enabled && node != nullptr && node->channel == channel &&
          (binding.event_type == kServerCommonEvents || face_detector ||
           binding.event_type == event_type)) {
        selected.push_back(binding);
      }
    }
  }

  if (selected.empty()) {
    log::Info("the layer {} for event type {} is not defined or is not bind",
              ServerLayerName(event_name, face_detector), event_name);
    return {};
  }
  RemovePictures(event);
  const Result<std::string> data = EventData(event);
  if (!data) {
    log::Error("Failed to create send data to manager. IVAR data ID = {} err : {}", id,
               data.error());
    return data.Is(kErrTooLarge) ? Status(data.error()) : Status();
  }
  return Deliver(context, selected, *data, fmt::format(" IVAR data ID = {}.", id));
}

Status EventIntake::HandleCameraEvent(const Context& context, const Value& event) {
  const std::lock_guard lock(mutex_);
  const std::string address = *TRY(Required(event, "CameraMACaddress", kIsText))->IfText();
  // Cameras are registered under the normalised form; other texts are looked up as they came.
  const Result<HardwareAddress> parsed = ParseHardwareAddress(address);
  const std::string key = parsed ? FormatHardwareAddress(*parsed) : address;

  std::vector<BoundServer> selected;
  std::string event_name;
  {
    const std::shared_ptr<const Caches> caches = registry_.Snapshot();
    const Server* camera = caches->FindByKey(key);
    if (camera == nullptr) {
      log::Info("MAC Address {} not registerd.", address);
      return {};
    }
    event_name = *TRY(Required(event, "EventType", kIsText))->IfText();
    const int64_t event_type = CameraEventType(event_name);
    for (const BoundServer& binding : caches->bindings) {
      if (binding.enabled && camera->FindNode(binding.device_id) != nullptr &&
          (binding.event_type == kCameraCommonEvents || binding.event_type == event_type)) {
        selected.push_back(binding);
      }
    }
  }

  if (selected.empty()) {
    log::Info("the layer {} for event type {} is not defined or is not bind",
              CameraLayerName(event_name), event_name);
    return {};
  }
  const Result<std::string> data = EventData(event);
  if (!data) {
    log::Error("Failed to create send data to manager err : {}", data.error());
    return data.Is(kErrTooLarge) ? Status(data.error()) : Status();
  }
  return Deliver(context, selected, *data, "");
}

Status EventIntake::HandleInternalEvent(const Value& event) {
  const std::string type = *TRY(Required(event, "Type", kIsText))->IfText();
  if (type != "Reload") {
    log::Error("Unknown event type. type:{}", type);
    return Error(fmt::format("Unknown event type. type:{}", type));
  }
  log::Info("HandleInternalEvent : Reload");
  // The caches are replaced whole, so an event being handled keeps the ones it began with; the
  // control manager's reload does not wait for it.
  registry_.Reload();
  return {};
}

}  // namespace velmor::analytics
