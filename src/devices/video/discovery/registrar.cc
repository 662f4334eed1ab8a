/*
 * Turns device entries into cameras in the camera component, whether a watcher or a stored manual
 * entry brings them. Manual entries are converted first and then take the same path as found
 * devices, while removal needs only the device id.
 */
#include "devices/video/discovery/registrar.h"

#include "base/text.h"
#include "platform/log/log.h"

namespace velmor::video {

CameraRegistrar::CameraRegistrar(CameraComponent& cameras,
                                 std::vector<std::unique_ptr<Watcher>> watchers)
    : cameras_(cameras), watchers_(std::move(watchers)) {}

CameraRegistrar::~CameraRegistrar() { Stop(); }

void CameraRegistrar::Start() {
  for (const std::unique_ptr<Watcher>& watcher : watchers_) {
    watcher->SetHandler(this);
    watcher->Start();
  }
}

// The handler is cleared before the watcher stops, so no new report starts while the task ends.
// The destructor relies on this, as the watchers hold a bare pointer to the registrar.
void CameraRegistrar::Stop() {
  for (const std::unique_ptr<Watcher>& watcher : watchers_) {
    watcher->SetHandler(nullptr);
    watcher->Stop();
  }
}

void CameraRegistrar::OnDeviceAdded(const DeviceEntry& entry) {
  Result<CameraPointer> camera = NewCamera(entry);
  if (!camera) {
    log::Error("Camera Registrar - Failed to create camera {} from entry - {}", entry.Id(),
               camera.error());
    return;
  }
  // Copied before the call below, whose arguments have no fixed order of evaluation: the camera
  // might be moved out first.
  const std::string device_id = (*camera)->Info().device_id;
  cameras_.AddCamera(device_id, std::move(*camera));
}

void CameraRegistrar::OnDeviceRemoved(const DeviceEntry& entry) {
  cameras_.RemoveCamera("Camera" + entry.Id());
}

void CameraRegistrar::OnManualEntryAdded(const ManualEntry& entry) {
  const std::unique_ptr<DeviceEntry> device = ConvertFrom(entry);
  if (!device) {
    // A stored entry of a type that this manager no longer knows, or that was never one of it.
    log::Error(
        "Camera Registrar - Failed to create camera {} from entry - entry type {} not "
        "supported",
        entry.device_id, Quote(entry.type));
    return;
  }
  OnDeviceAdded(*device);
}

void CameraRegistrar::OnManualEntryRemoved(const ManualEntry& entry) {
  // Goes by the stored id, since the Id() of a converted entry may be random.
  cameras_.RemoveCamera(entry.device_id);
}

}  // namespace velmor::video
