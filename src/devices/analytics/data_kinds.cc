#include "devices/analytics/data_kinds.h"

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/readings/analytics_events.h"

namespace velmor::analytics {
namespace {

using devices::DataKind;
using devices::TranslatedName;

constexpr std::string_view kInference = "Inference";
constexpr std::string_view kAnyEvent = "Any";

struct KindEntry {
  std::string_view id;
  std::string_view name;
  int64_t event_type;
  std::string_view device_type;
  std::string_view point_type;
  std::string_view display_name;
  std::string_view japanese_name;
  bool takes_any;  // Lists "Any" before its events.
  std::span<const std::string_view> events;
};

const std::vector<KindEntry>& KindEntries() {
  static const std::vector<KindEntry> entries = {
      {"F5258474-82D9-4586-AABD-171CA828AB65", "IVAR Face Recognition", 1, "IVAR", "FR",
       "IVAR Face Recognition", "IVAR 顔認識", true, readings::kIvarFaceRecognitionEvents},
      {"4B759B38-641D-4702-A5EC-64707BA3FBA0", "IVAR People Counting", 2, "IVAR", "PeopleCounting",
       "IVAR People Counting", "IVAR 人数カウント", true, readings::kIvarPeopleCountingEvents},
      {"0D644B7F-E6B1-45C8-96D1-EFB1378EACC3", "IVAR IPM", 3, "IVAR", "IPM", "IVAR IPM",
       "IVAR 区域監視", true, readings::kIvarIpmEvents},
      {"21E7D59E-9B58-4FBC-B7DB-6AA38708CB39", "IVAR VDC", 4, "IVAR", "VDC", "IVAR VDC",
       "IVAR 車両認識", true, readings::kIvarVdcEvents},
      {"66D4DE6D-DE68-4ADD-A0B9-1AC470B5101D", "IVAR LPR", 5, "IVAR", "LPR",
       "IVAR License Plate Recognition", "IVAR ナンバープレート認識", false,
       readings::kIvarLicensePlateEvents},
      {"D1A9BDB5-90BA-4456-903E-1CCE7AC31E3D",
       "IVAR Common",
       kServerCommonEvents,
       "IVAR",
       "IVARCommon",
       "IVAR Common",
       "IVAR 汎用",
       false,
       {}},
      {"4B943DF6-AAC8-4BC1-BC7E-C7300465EEDF", "ipro People Counting", 100, "ipro",
       "iproPeopleCounting", "i-PRO AI Occupancy Detection", "i-PRO AI混雑検知", true,
       readings::kIproOccupancyEvents},
      {"71250165-AEA6-40AB-87E5-8877D15012B0", "ipro Motion Detection", 101, "ipro",
       "iproMotionDetection", "i-PRO AI Motion Detection", "i-PRO AI動体検知", true,
       readings::kIproMotionDetectionEvents},
      {"6DEE1C80-8EE8-4D9B-BE93-458633BCD464", "ipro Common", kCameraCommonEvents, "ipro",
       "iproCommon", "i-PRO Common", "i-PRO 汎用", true, readings::kIproCommonEvents},
  };
  return entries;
}

TextList SupportedEventTypes(const KindEntry& entry) {
  TextList names;
  if (entry.takes_any) names.emplace_back(kAnyEvent);
  names.insert(names.end(), entry.events.begin(), entry.events.end());
  return names;
}

std::vector<DataKind> MakeDataKinds() {
  std::vector<DataKind> kinds;
  for (const KindEntry& entry : KindEntries()) {
    kinds.push_back(
        {.id = std::string(entry.id),
         .name = std::string(entry.name),
         .display_name = std::vector<TranslatedName>{{"Default", std::string(entry.display_name)},
                                                     {"ja", std::string(entry.japanese_name)}},
         .device_type = std::string(entry.device_type),
         .category = std::string(kInference),
         .data_point = devices::DataPoint(entry.name, entry.point_type, SupportedEventTypes(entry)),
         .event_type = entry.event_type});
  }
  return kinds;
}

using EventTable = std::map<std::string, int64_t, std::less<>>;

// The names that the kinds of one device type list, each with the kind's event type.
EventTable MakeEventTable(std::string_view device_type) {
  EventTable table;
  for (const KindEntry& entry : KindEntries()) {
    if (entry.device_type != device_type) continue;
    for (const std::string_view event : entry.events) table.emplace(event, entry.event_type);
  }
  return table;
}

int64_t Look(const EventTable& table, std::string_view event_name) {
  const auto found = table.find(event_name);
  return found == table.end() ? 0 : found->second;
}

}  // namespace

std::span<const DataKind> DataKinds() {
  static const std::vector<DataKind> kinds = MakeDataKinds();
  return kinds;
}

int64_t EventTypeOf(std::string_view kind_id) {
  const Result<DataKind> kind = devices::FindDataKind(DataKinds(), kind_id);
  if (!kind) {
    log::Warn("Datakind id:{} not found", kind_id);
    return 0;
  }
  if (!kind->event_type) {
    log::Warn("[EventType] not found");
    return 0;
  }
  return *kind->event_type;
}

int64_t ServerEventType(std::string_view event_name) {
  static const EventTable table = MakeEventTable("IVAR");
  return Look(table, event_name);
}

int64_t CameraEventType(std::string_view event_name) {
  static const EventTable table = MakeEventTable("ipro");
  return Look(table, event_name);
}

std::string_view ServerLayerName(std::string_view event_name, bool face_detector) {
  const std::string_view looked_up = face_detector ? "FR" : event_name;
  switch (ServerEventType(looked_up)) {
    case 1:
      return "IVAR Face Recognition";
    case 2:
      return "IVAR People Counting";
    case 3:
      return "IVAR IPM";
    case 4:
      return "IVAR VDC";
    case 5:
      return "IVAR Number Plate Recognition";
    default:
      return "IVAR Common";
  }
}

std::string_view CameraLayerName(std::string_view event_name) {
  switch (CameraEventType(event_name)) {
    case 100:
      return "iPRO AI Occupancy Detection";
    case 101:
      return "iPRO AI Motion Detection";
    default:
      return "iPRO Common";
  }
}

}  // namespace velmor::analytics
