// The nine data kinds of the video-analytics server manager, built in, and the tables of device
// event names that they give.

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "devices/common/data_kind.h"

namespace velmor::analytics {

// The event types of the kinds that take every event of their node.
inline constexpr int64_t kServerCommonEvents = 99;
inline constexpr int64_t kCameraCommonEvents = 199;

std::span<const devices::DataKind> DataKinds();

// The event type of the kind of that id; 0, with a warning, for none.
int64_t EventTypeOf(std::string_view kind_id);

// The event type that an event name of a server, or of a camera, belongs to; 0 for a name that no
// kind lists.
int64_t ServerEventType(std::string_view event_name);
int64_t CameraEventType(std::string_view event_name);

// The names of the layer that an event would have gone to, for the log of one that nothing took.
// An event of the face detector counts as face recognition.
std::string_view ServerLayerName(std::string_view event_name, bool face_detector);
std::string_view CameraLayerName(std::string_view event_name);

}  // namespace velmor::analytics
