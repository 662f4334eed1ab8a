#include "devices/video/app/app.h"

#include "base/file.h"
#include "base/path.h"
#include "devices/video/store/camera_database.h"
#include "platform/log/log.h"

namespace velmor::video {

App::App(const Configuration& configuration, const sqlite::Database& database,
         std::vector<std::unique_ptr<Watcher>> watchers)
    : configuration_(configuration),
      info_store_(database),
      entry_store_(database),
      bindings_(
          {database, kVirtualCameraTable}, links_,
          {.name = "camera",
           .is_present =
               [this](const std::string& device_id) {
                 return cameras_.GetCamera(device_id) != nullptr;
               },
           .on_changed = [this](const std::string& device_id) { EnableCameraIfNeeded(device_id); },
           .reports_store_errors = true}),
      models_(configuration.model.dir),
      registrar_(cameras_, std::move(watchers)),
      settings_(info_store_, cameras_),
      entries_(entry_store_, registrar_),
      operations_(cameras_, settings_, InputFolder()) {}

App::~App() {
  Stop();
  for (const CameraPointer& camera : cameras_.GetCameras()) {
    cameras_.RemoveCamera(camera->Info().device_id);
  }
}

void App::Start() {
  links_.Invalidate();
  if (const Status loaded = bindings_.Load(); !loaded) {
    log::Error("failed to read the virtual cameras: {}", loaded.error());
  }
  settings_.ReloadAll();
  cameras_.SetDeviceHandler(this);
  registrar_.Start();
}

void App::Started() {
  const std::string folder = InputFolder();
  // A folder that cannot be made leaves the camera without pictures, not the manager without it.
  if (!FolderExists(folder)) (void)MakeFolders(folder);
  cameras_.AddFolderAsCamera(folder);
  entries_.AddStoredCameras();
}

void App::Stop() {
  registrar_.Stop();
  cameras_.SetDeviceHandler(nullptr);
}

std::string App::InputFolder() const { return JoinPath(configuration_.media.dir, "input"); }

void App::OnCameraAdded(const CameraPointer& camera) {
  const CameraInformation info = camera->Info();
  log::Info("Camera added: {}, {}", info.device_id, info.name);
  EnableCameraIfNeeded(info.device_id);
}

void App::OnCameraRemoved(const CameraPointer& camera) {
  const CameraInformation info = camera->Info();
  log::Info("Camera removed: {}, {}", info.device_id, info.name);
}

void App::EnableCameraIfNeeded(const std::string& device_id) {
  if (const CameraPointer camera = cameras_.GetCamera(device_id)) {
    camera->Capture(links_.DeviceLinkedCount(device_id) > 0);
  }
}

}  // namespace velmor::video
