// The camera whose pictures are image files that other programs drop into a folder. Each capture
// takes the first image of the folder and then marks it as processed, by renaming it, or deletes
// it, so that the next capture takes the next one. A file that can be neither is taken once. The
// folder is written by others: only its regular files are read, and no link out of it.

#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/video/cameras/camera_core.h"
#include "devices/video/entries/entry.h"

namespace velmor::video {

inline constexpr std::string_view kPresetFolderCameraId = "ImageFolderDefault";

// A folder's image files in the order that captures take them. Flat: the names "*.<extension>"
// of the folder, all sorted together by the bytes of their paths. Recursive: the files below it
// with one of the extensions, in walk order. With no extensions it only examines the folder.
Result<std::vector<std::string>> ListImageFiles(std::string_view folder,
                                                std::initializer_list<std::string_view> extensions,
                                                bool recursive);

// The advice for a folder that does not exist, for hubs whose video manager runs in a container.
std::string SuggestionDirectoryNotExist(std::string_view folder);

class FolderCamera final : public CameraCore, public SnapshotCapable, public Testable {
 public:
  // The preset camera of the input folder, capturing off.
  explicit FolderCamera(std::string folder, Clock& clock = Clock::System());
  ~FolderCamera() override;

  bool IsPreset() const { return DeviceId() == kPresetFolderCameraId; }
  std::string Folder() const;

  // The shared update of stored settings; the folder then becomes that of the property "Folder".
  void SetCameraInfo(const std::optional<CameraInfo>& info) override;

  // Takes the first image, beside the capture task, as a capture does.
  Result<Snapshot> TakeSnapshot(const Context& context, const CaptureOptions& options) override;

  // Lists the folder, then writes a sample picture and consumes it.
  std::optional<TestRoutineFailure> RunTestRoutine(const Context& context) override;

 protected:
  std::optional<CaptureTask> CaptureTaskFor(CaptureType type) override;

 private:
  Result<std::string> TakeImage();
  // Reads the file `path` of `folder`, then renames or removes it.
  Result<std::string> ConsumeImageFile(const std::string& folder, const std::string& path);

  mutable std::mutex folder_mutex_;
  std::string folder_;
  // While the self-tests run, captures leave their files alone.
  std::multiset<std::string> samples_;
  std::set<std::string> unmarkable_;  // Files taken once whose renaming or removal failed.
  // Files that could not be read, which are warned of once for as long as they stay.
  std::set<std::string> unreadable_;
};

std::shared_ptr<FolderCamera> NewFolderCamera(std::string folder);

// The camera of a manual folder entry: "ImageFolder" and the entry's id. Fails for an entry of
// another kind.
Result<CameraPointer> NewFolderCameraFromEntry(const DeviceEntry& entry);

// "Default Folder" for the preset camera; else "Folder(" and the last element of `folder`, or of
// the camera's own folder when `folder` is empty, and ")".
std::string GenerateNameForFolderCamera(const FolderCamera& camera, std::string_view folder);

// Resets stored settings to the kind's defaults, with `folder` as the folder.
void CameraInfoSetDefaultForFolderCamera(CameraInfo& info, const FolderCamera& camera,
                                         std::string_view folder);

}  // namespace velmor::video
