// The pictures that cameras hand to their observers, the video manager's data processor above all.

#pragma once

#include <string>
#include <string_view>

#include "devices/video/media/snapshot.h"

namespace velmor::video {

struct SnapshotData {
  bool store_image = false;  // The camera's settings when the picture was taken.
  bool draw_bb = false;
  Snapshot snapshot;
};

struct Event {
  // The node, where there is one, else the device.
  std::string_view From() const { return node_id.empty() ? device_id : node_id; }

  std::string device_id;
  std::string node_id;
  SnapshotData payload;
};

// Events of one camera come one after the other on its capture task; those of different cameras
// come at the same time, so implementations must allow concurrent calls.
class EventObserver {
 public:
  virtual ~EventObserver() = default;

  virtual void OnNotify(const Event& event) = 0;
};

}  // namespace velmor::video
