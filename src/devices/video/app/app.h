// The video manager put together. The camera database holds bindings, stored settings and manual
// entries; the camera component holds the cameras that are present, each capturing exactly while
// an enabled binding names it; the registrar brings cameras in from discovery and from manual
// entries; the inference component runs the models of the model folder.
//
// The order of a run: App(), Start() (stored bindings and settings are loaded, discovery begins),
// the REST API is served, Started() (the default image folder camera and the cameras of manual
// entries arrive), and at the end Stop() and the destructor.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/cron/scheduler.h"
#include "base/keyed_locks.h"
#include "base/sqlite/database.h"
#include "devices/common/link_counts.h"
#include "devices/common/store/bindings.h"
#include "devices/video/app/camera_operations.h"
#include "devices/video/app/manual_entries.h"
#include "devices/video/app/stored_settings.h"
#include "devices/video/component/component.h"
#include "devices/video/discovery/registrar.h"
#include "devices/video/inference/component/inference_component.h"
#include "devices/video/inference/model_component.h"
#include "devices/video/models/model_operations.h"
#include "devices/video/processing/data_processor.h"
#include "devices/video/processing/readings.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/store/camera_infos.h"
#include "devices/video/store/manual_entries.h"

namespace velmor::video {

// Methods may be called from any thread once Start() has returned; the parts that they give out
// live as long as the App.
class App final : public DeviceHandler {
 public:
  // `database` is the camera database. `watchers` are the sources of discovered cameras.
  App(const Configuration& configuration, const sqlite::Database& database,
      std::vector<std::unique_ptr<Watcher>> watchers);
  // Stops discovery, the readings and every camera's capture.
  ~App() override;

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Counts the enabled bindings in, hands the cameras their stored settings, starts discovery and
  // the unload of idle models each minute. What cannot be read is logged.
  void Start();

  // Adds the default image folder camera on the input folder, which it makes when missing, and
  // the cameras of the stored manual entries.
  void Started();

  // Stops discovery; the cameras stay, and their capture goes on.
  void Stop();

  // Called as the manager begins to stop, before it waits for the requests under way: readings
  // being posted end, and those of later pictures are logged and dropped, so that no capture task,
  // nor a request that switches one off, waits for the trigger manager.
  void StopReadings() { readings_.Stop(); }

  // Each camera captures exactly while an enabled binding names it.
  void OnCameraAdded(const CameraPointer& camera) override;
  void OnCameraRemoved(const CameraPointer& camera) override;

  const Configuration& GetConfiguration() const { return configuration_; }
  CameraComponent& Cameras() { return cameras_; }
  StoredCameraSettings& Settings() { return settings_; }
  ManualEntries& Entries() { return entries_; }
  CameraOperations& Operations() { return operations_; }
  devices::Bindings& Bindings() { return bindings_; }
  devices::LinkCounts& Links() { return links_; }
  inference::InferenceComponent& Inference() { return inference_; }
  inference::ModelComponent& Models() { return models_; }
  ModelOperations& ModelOps() { return model_operations_; }
  DataProcessor& Processor() { return *processor_; }

  // The folder of the default image folder camera.
  std::string InputFolder() const;

 private:
  void EnableCameraIfNeeded(const std::string& device_id);

  const Configuration configuration_;
  const CameraInfoStore info_store_;
  const ManualEntryStore entry_store_;
  devices::LinkCounts links_;
  CameraComponent cameras_;
  devices::Bindings bindings_;
  inference::InferenceComponent inference_;
  inference::ModelComponent models_;
  ModelOperations model_operations_;
  ReadingSender readings_;
  const std::shared_ptr<DataProcessor> processor_;
  cron::Scheduler scheduler_;
  CameraRegistrar registrar_;
  StoredCameraSettings settings_;
  ManualEntries entries_;
  CameraOperations operations_;
  // By device id: each switch of a camera reads the count after the change that led to it, so the
  // last switch wins. A camera whose capture task is slow to end holds back only its own switches.
  KeyedLocks capture_switches_;
};

}  // namespace velmor::video
