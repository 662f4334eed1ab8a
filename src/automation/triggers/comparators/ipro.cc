// The comparator "ipro", for the events of i-PRO cameras.

#include "automation/triggers/comparators/camera_events.h"
#include "automation/triggers/comparators/kinds.h"
#include "platform/readings/analytics_events.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kPeopleCountingEvents[] = {
    "Any",
    "OCCUPANCY INFO",
    "OCCUPANCY ALARM (AREA1)",
    "OCCUPANCY ALARM (AREA2)",
    "OCCUPANCY ALARM (AREA3)",
    "OCCUPANCY ALARM (AREA4)",
};

// The last one also takes the event types that no class knows.
constexpr EventClass kClasses[] = {
    {"iproPeopleCounting", "iPRO PeopleCounting", kPeopleCountingEvents},
    {"iproMotionDetection", "iPRO MotionDetection", readings::kIproMotionDetectionEvents},
    {"Any", "iPRO Common", readings::kIproCommonEvents},
};

std::optional<CameraEvent> Classify(const Value& data) {
  const std::string* type = data["EventType"].IfText();
  if (type == nullptr) return std::nullopt;

  const EventClass* known = FindEventClass(kClasses, *type);
  return CameraEvent{known != nullptr ? known : &std::span(kClasses).back(), *type};
}

constexpr CameraProduct kIpro{"ipro", kClasses, "invalid iPRO json event", Classify};

}  // namespace

Result<Comparator> ParseIproComparator(const Value& parameters) {
  return ParseCameraComparator(kIpro, parameters);
}

}  // namespace velmor::triggers
