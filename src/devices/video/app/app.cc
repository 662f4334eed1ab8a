/*
 * Wires the parts of the video manager together and keeps each camera's capture in step with its
 * bindings. A binding change and a camera's arrival both end in EnableCameraIfNeeded(), which
 * reads the link count and switches the camera to match. Start() therefore loads the bindings
 * before cameras can arrive, and the destructor cuts off the sources before it removes the
 * cameras.
 */
#include "devices/video/app/app.h"

#include "base/file.h"
#include "base/path.h"
#include "devices/video/store/camera_database.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

// Every minute, on the minute.
constexpr std::string_view kModelUnloadSchedule = "* * * * *";

// Pictures are dropped into the input folder by other users, so only the process mask limits it.
constexpr mode_t kInputFolderMode = 0777;

}  // namespace

// Members are built in the order of their declaration. The callbacks given to the bindings capture
// this, and on_changed locks capture_switches_, which is declared last, so it must not be called
// before construction is over.
App::App(const Configuration& configuration, const sqlite::Database& database,
         std::vector<std::unique_ptr<Watcher>> watchers)
    : configuration_(configuration),
      info_store_(database),
      entry_store_(database),
      bindings_(
          {database, kVirtualCameraTable}, links_,
          {.noun = "camera",
           .switch_level = log::Level::kDebug,
           .is_present =
               [this](const std::string& device_id) {
                 return cameras_.GetCamera(device_id) != nullptr;
               },
           .on_changed = [this](const std::string& device_id) { EnableCameraIfNeeded(device_id); },
           .reports_store_errors = true}),
      models_(configuration.model.dir),
      model_operations_(models_, inference_, links_, inference::EdgeTpuRuntime::Installed()),
      readings_(configuration, bindings_.GetStore()),
      processor_(std::make_shared<DataProcessor>(links_, inference_, model_operations_, readings_,
                                                 configuration.media)),
      registrar_(cameras_, std::move(watchers)),
      settings_(info_store_, cameras_),
      entries_(entry_store_, registrar_, InputFolder()),
      operations_(cameras_, settings_, InputFolder()) {
  cameras_.SetDataEventObserver(processor_);
}

App::~App() {
  Stop();
  // Ended before the cameras are removed, so that no capture task being stopped is held up by a
  // reading still being posted.
  readings_.Stop();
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
  // Set before discovery begins: a camera that arrived without a handler would not be switched on
  // for its binding.
  cameras_.SetDeviceHandler(this);
  registrar_.Start();
  model_operations_.SetupModelUnloadSchedule(scheduler_, kModelUnloadSchedule);
  if (const Status started = scheduler_.Start(); !started) {
    log::Error("Failed to schedule model unload: {}", started.error());
  }
}

void App::Started() {
  const std::string folder = InputFolder();
  // A folder that cannot be made leaves the camera without pictures, not the manager without it.
  if (!FolderExists(folder)) (void)MakeFolders(folder, kInputFolderMode);
  cameras_.AddFolderAsCamera(folder);
  entries_.AddStoredCameras();
}

void App::Stop() {
  // Discovery ends while the handler is still set, the reverse of Start(). The destructor calls
  // Stop() again, so both steps must bear repeating.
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
  // Capture tasks take no lock of the App, so waiting here for one to stop is safe.
  const Result<KeyedLocks::Held> held = capture_switches_.Acquire(Context(), device_id);
  if (!held) {
    log::Error("{} - switch capture: {}", device_id, held.error());
    return;
  }
  // An absent camera is no error: OnCameraAdded() comes back here when it arrives.
  if (const CameraPointer camera = cameras_.GetCamera(device_id)) {
    // The count is read under the lock, or an older count could be applied last. With two enabled
    // bindings, disabling one leaves 1 and capture goes on; disabling the other gives 0 and ends
    // it.
    camera->Capture(links_.DeviceLinkedCount(device_id) > 0);
  }
}

}  // namespace velmor::video
