// The routes of manual entries and of the cameras with their stored settings.

#pragma once

#include "devices/video/app/camera_operations.h"
#include "devices/video/app/manual_entries.h"
#include "devices/video/app/stored_settings.h"
#include "devices/video/component/component.h"
#include "net/http/router.h"

namespace velmor::video {

// What the routes use; all of it must outlive the router.
struct CameraRouteTargets {
  CameraComponent& cameras;
  StoredCameraSettings& settings;
  ManualEntries& entries;
  CameraOperations& operations;
};

// The camera that a route below "/cameras/{deviceId}" names.
inline const std::string& DeviceId(const http::Request& request) {
  return request.Variable("deviceId");
}

// "/entries", "/entries/types" and "/entries/{enIdent}".
void AddEntryRoutes(http::Router router, ManualEntries& entries);

// "/cameras" and "/cameras/{deviceId}".
void AddCameraRoutes(http::Router router, const CameraRouteTargets& targets);

// Pictures, videos, tests, refresh and reset below "/cameras/{deviceId}". Each capture ends when
// its client goes away.
void AddCaptureRoutes(http::Router router, const CameraRouteTargets& targets);

}  // namespace velmor::video
