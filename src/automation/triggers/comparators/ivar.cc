// The comparator "IVAR", for the events of video-analytics servers.

#include "automation/triggers/comparators/camera_events.h"
#include "automation/triggers/comparators/kinds.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kFaceRecognitionEvents[] = {"FR", "FR_BATCH", "FR_UNKNOWN", "IOD"};

constexpr std::string_view kPeopleCountingEvents[] = {
    "PEOPLE_COUNTING_TRIGGER", "PEOPLE_COUNTING_PERIOD",  "COUNTING_ZONE",
    "COUNTING_ZONE_CLEARED",   "COUNTING_ZONE_STATISTIC",
};

constexpr std::string_view kVdcEvents[] = {
    "VDC",
    "VDC_CLEARED",
    "VDC_CROSS_LINE_FORWARD",
    "VDC_CROSS_LINE_BACKWARD",
    "VDC_CROSS_LINE_PAIR_FORWARD",
    "VDC_CROSS_LINE_PAIR_BACKWARD",
    "VDC_STATISTIC",
    "VDC_CROSS_LINE_STATISTIC",
    "VDC_CROSS_LINE_PAIR_STATISTIC",
};

constexpr std::string_view kIpmEvents[] = {
    "IPM_INVADE",
    "IPM_INVADE_CLEARED",
    "IPM_TRIPWIRE",
    "IPM_LINE_CROSSING",
    "IPM_LINE_CROSSING_CLEARED",
    "IPM_DIRECTION",
    "IPM_DIRECTION_CLEARED",
    "IPM_TURNAROUND",
    "IPM_TURNAROUND_CLEARED",
    "IPM_LOITERING",
    "IPM_LOITERING_CLEARED",
    "IPM_HALT",
    "IPM_HALT_CLEARED",
    "IPM_ABANDONED",
    "IPM_ABANDONED_CLEARED",
    "IPM_FIGHT",
    "IPM_FIGHT_CLEARED",
    "IPM_PEOPLE_GATHERING",
    "IPM_PEOPLE_GATHERING_CLEARED",
    "IPM_LINE_CROSSING_BACKWARD",
    "IPM_LINE_CROSSING_BACKWARD_CLEARED",
    "IPM_LINE_CROSSING_TURNAROUND",
    "IPM_LINE_CROSSING_TURNAROUND_CLEARED",
    "IPM_ABNORMAL_CROWD_BEHAVIOR",
    "IPM_ABNORMAL_CROWD_BEHAVIOR_CLEARED",
};

constexpr std::string_view kLicensePlateEvents[] = {"LPR"};

constexpr EventClass kClasses[] = {
    {"Any", "IVAR Any", {}},
    {"FR", "IVAR FR", kFaceRecognitionEvents},
    {"PeopleCounting", "IVAR PeopleCounting", kPeopleCountingEvents},
    {"VDC", "IVAR VDC", kVdcEvents},
    {"IPM", "IVAR IPM", kIpmEvents},
    {"LPR", "IVAR LPR", kLicensePlateEvents},
};

// An "IOD" event counts as the face recognition that its analysis reports.
std::string AnalysisType(const Value& data) {
  const Value& result = data["analysis"]["iod"]["fr"]["result"];
  if (result == "KNOWN") return "FR";
  if (result == "UNKNOWN") return "FR_UNKNOWN";
  return "err";
}

std::optional<CameraEvent> Classify(const Value& data) {
  const std::string* type = data["common"]["type"].IfText();
  if (type == nullptr) return std::nullopt;
  return CameraEvent{FindEventClass(kClasses, *type), *type == "IOD" ? AnalysisType(data) : *type};
}

constexpr CameraProduct kIvar{"IVAR", kClasses, "invalid IVAR json event", Classify};

}  // namespace

Result<Comparator> ParseIvarComparator(const Value& parameters) {
  return ParseCameraComparator(kIvar, parameters);
}

}  // namespace velmor::triggers
