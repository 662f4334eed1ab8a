// The comparator "IVAR", for the events of video-analytics servers.

#include "automation/triggers/comparators/camera_events.h"
#include "automation/triggers/comparators/kinds.h"
#include "platform/readings/analytics_events.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kFaceRecognitionEvents[] = {"FR", "FR_BATCH", "FR_UNKNOWN", "IOD"};

// An "IOD" event is found under the class "FR", whose list names it.
constexpr EventClass kClasses[] = {
    {"Any", "IVAR Any", {}},
    {"FR", "IVAR FR", kFaceRecognitionEvents},
    {"PeopleCounting", "IVAR PeopleCounting", readings::kIvarPeopleCountingEvents},
    {"VDC", "IVAR VDC", readings::kIvarVdcEvents},
    {"IPM", "IVAR IPM", readings::kIvarIpmEvents},
    {"LPR", "IVAR LPR", readings::kIvarLicensePlateEvents},
};

// An "IOD" event counts as the face recognition that its analysis reports.
std::string AnalysisType(const Value& data) {
  const Value& result = data["analysis"]["iod"]["fr"]["result"];
  // A result "UNKNOWN" becomes "FR_UNKNOWN". With a result other than these two, the type becomes
  // "err", which kFaceRecognitionEvents does not list.
  if (result == "KNOWN") return "FR";
  if (result == "UNKNOWN") return "FR_UNKNOWN";
  return "err";
}

std::optional<CameraEvent> Classify(const Value& data) {
  const std::string* type = data["common"]["type"].IfText();
  if (type == nullptr) return std::nullopt;
  // The class is looked up by the type as sent, before "IOD" is replaced, so an "IOD" event keeps
  // its class even when its type becomes "err". A type that no class lists leaves the class null.
  return CameraEvent{FindEventClass(kClasses, *type), *type == "IOD" ? AnalysisType(data) : *type};
}

constexpr CameraProduct kIvar{"IVAR", kClasses, "invalid IVAR json event", Classify};

}  // namespace

Result<Comparator> ParseIvarComparator(const Value& parameters) {
  return ParseCameraComparator(kIvar, parameters);
}

}  // namespace velmor::triggers
