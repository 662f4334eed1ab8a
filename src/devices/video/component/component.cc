/*
 * Keeps one table of cameras and one of stored settings, and connects cameras to the observer and
 * the handler as they come and go. Each table has its own mutex. Pointers are copied out under the
 * lock and called after its release, so a handler may call back into the component without a
 * deadlock.
 */
#include "devices/video/component/component.h"

#include "devices/video/cameras/folder/folder_camera.h"

namespace velmor::video {

void CameraComponent::SetDataEventObserver(std::shared_ptr<EventObserver> observer) {
  const std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void CameraComponent::SetDeviceHandler(DeviceHandler* handler) {
  const std::lock_guard lock(mutex_);
  handler_ = handler;
}

void CameraComponent::AddCamera(const std::string& id, CameraPointer camera) {
  std::shared_ptr<EventObserver> observer;
  DeviceHandler* handler = nullptr;
  {
    const std::lock_guard lock(mutex_);
    observer = observer_;
    handler = handler_;
  }
  // Done before the camera is stored and the handler can start it, so that its first picture finds
  // the observer.
  if (observer) camera->Register(observer);

  CameraPointer replaced;
  {
    const std::lock_guard lock(mutex_);
    CameraPointer& stored = available_[id];
    // Adding the same camera again leaves `replaced` null; otherwise the camera would be destroyed
    // while still in use.
    if (stored != camera) replaced = std::exchange(stored, camera);
  }
  // Two sources, such as a watcher and a manual entry, may report one device: only the newer
  // camera may keep capturing.
  if (replaced) {
    replaced->DeregisterAll();
    replaced->Destroy();
  }

  // Comes before the handler, which may switch capture on: the camera then starts with its stored
  // settings.
  ReloadInfo(camera->Info().device_id);
  if (handler != nullptr) handler->OnCameraAdded(camera);
}

void CameraComponent::RemoveCamera(std::string_view id) {
  CameraPointer camera;
  DeviceHandler* handler = nullptr;
  {
    const std::lock_guard lock(mutex_);
    const auto found = available_.find(id);
    if (found == available_.end()) return;
    // Taken out and erased under one lock, so of two removals at the same time only one goes on.
    camera = std::move(found->second);
    available_.erase(found);
    handler = handler_;
  }
  camera->DeregisterAll();
  if (handler != nullptr) handler->OnCameraRemoved(camera);
  camera->Destroy();
}

std::vector<CameraPointer> CameraComponent::GetCameras() const {
  const std::lock_guard lock(mutex_);
  std::vector<CameraPointer> cameras;
  cameras.reserve(available_.size());
  for (const auto& [id, camera] : available_) cameras.push_back(camera);
  return cameras;
}

// Compares the camera's own device id, not the key of the table, on a copy of the list.
CameraPointer CameraComponent::GetCamera(std::string_view device_id) const {
  for (const CameraPointer& camera : GetCameras()) {
    if (camera->Info().device_id == device_id) return camera;
  }
  return nullptr;
}

void CameraComponent::SetCameraInfo(const std::optional<CameraInfo>& info) {
  if (!info) return;
  const std::lock_guard lock(infos_mutex_);
  infos_.insert_or_assign(info->device_id, *info);
}

// No value leaves the table as it is, while an empty list clears it. Of two records for one device
// the later wins.
void CameraComponent::SetCameraInfos(const std::optional<std::vector<CameraInfo>>& infos) {
  if (!infos) return;
  std::map<std::string, CameraInfo, std::less<>> table;
  for (const CameraInfo& info : *infos) table.insert_or_assign(info.device_id, info);
  const std::lock_guard lock(infos_mutex_);
  infos_ = std::move(table);
}

std::optional<CameraInfo> CameraComponent::StoredInfo(std::string_view device_id) const {
  const std::lock_guard lock(infos_mutex_);
  const auto found = infos_.find(device_id);
  if (found == infos_.end()) return std::nullopt;
  return found->second;
}

void CameraComponent::ReloadInfos() {
  for (const CameraPointer& camera : GetCameras()) {
    // A camera without a record is given an empty optional and decides itself what that means.
    camera->SetCameraInfo(StoredInfo(camera->Info().device_id));
  }
}

void CameraComponent::ReloadInfo(std::string_view device_id) {
  if (const CameraPointer camera = GetCamera(device_id)) {
    camera->SetCameraInfo(StoredInfo(device_id));
  }
}

void CameraComponent::AddFolderAsCamera(const std::string& folder) {
  CameraPointer camera = NewFolderCamera(folder);
  const std::string id = camera->Info().device_id;
  AddCamera(id, std::move(camera));
}

}  // namespace velmor::video
