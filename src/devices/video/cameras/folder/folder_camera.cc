#include "devices/video/cameras/folder/folder_camera.h"

#include <fcntl.h>

#include <algorithm>

#include "base/embedded.h"
#include "base/file.h"
#include "base/glob.h"
#include "base/path.h"
#include "base/random.h"
#include "devices/video/cameras/errors.h"
#include "platform/log/log.h"

namespace velmor {
EmbeddedFiles FolderCameraFiles();
}  // namespace velmor

namespace velmor::video {
namespace {

constexpr std::string_view kFolderProperty = "Folder";
constexpr std::string_view kDeleteOnLoadProperty = "DeleteOnLoad";
constexpr std::string_view kRecursiveProperty = "Recursive";
constexpr std::string_view kProcessedMark = ".processed";
constexpr std::string_view kJpg = "jpg";
constexpr std::string_view kJpeg = "jpeg";
constexpr std::string_view kPng = "png";

// The bound of a picture downloaded from a camera holds for a file dropped into the folder too.
constexpr size_t kMaxImageFileSize = size_t{32} << 20;

constexpr std::string_view kStepList = "List image files";
constexpr std::string_view kStepGenerate = "Generate sample image file";
constexpr std::string_view kStepConsume = "Consume sample image file as data";
constexpr std::string_view kPermissionSuggestion =
    "Please ensure Loomix has appropriate permission to perform the operation.";

// What the host of a hub keeps below this folder, its video manager's container sees below
// /var/opt/loomix.
constexpr std::string_view kHostDataFolder = "/home/velmor/loomixrepo4/data";
constexpr std::string_view kContainerDataFolder = "/var/opt/loomix";

CameraProperties DefaultProperties(std::string_view folder) {
  return {CameraProperty::Make(std::string(kFolderProperty), "Folder", std::string(folder),
                               PropertyType::kString, DisplayType::kText),
          CameraProperty::Make(std::string(kDeleteOnLoadProperty), "Delete after ingestion",
                               "false", PropertyType::kBool, DisplayType::kCheckBox)};
}

std::string_view SampleImage() {
  return FindEmbedded(FolderCameraFiles(), "sample.jpg").value_or("");
}

// As "[jpg jpeg png]".
std::string ExtensionList() {
  std::string list;
  for (std::string_view extension : {kJpg, kJpeg, kPng}) {
    list += list.empty() ? "[" : " ";
    list += extension;
  }
  return list + "]";
}

}  // namespace

Result<std::vector<std::string>> ListImageFiles(std::string_view folder,
                                                std::initializer_list<std::string_view> extensions,
                                                bool recursive) {
  TRY(Stat(folder));
  std::vector<std::string> paths;
  if (recursive) {
    TRY(WalkFolder(folder, [&](const FolderEntry& entry) -> Result<WalkStep> {
      if (entry.IsFolder()) return WalkStep::kContinue;
      const std::string extension = Extension(entry.name);
      for (std::string_view wanted : extensions) {
        const std::string dotted =
            wanted.starts_with('.') ? std::string(wanted) : fmt::format(".{}", wanted);
        if (extension == dotted) {
          paths.push_back(entry.path);
          break;
        }
      }
      return WalkStep::kContinue;
    }));
    return paths;
  }
  for (std::string_view extension : extensions) {
    const std::string pattern = JoinPath(EscapeGlob(folder), fmt::format("*.{}", extension));
    for (std::string& path : TRY(Glob(pattern))) paths.push_back(std::move(path));
  }
  std::ranges::sort(paths);
  return paths;
}

std::string SuggestionDirectoryNotExist(std::string_view folder) {
  const std::string element = BaseName(folder);
  const std::string host = JoinPath(kHostDataFolder, element);
  const std::string container = folder.starts_with(fmt::format("{}/", kContainerDataFolder))
                                    ? std::string(folder)
                                    : JoinPath(kContainerDataFolder, element);
  return fmt::format(
      "This typically happens when Loomix is running in Linux containers (which is the default of "
      "VHubX64).\nTo fix this:\n1. Create the folder on your host machine:\n   mkdir -p {0}\n2. "
      "Set the 'Folder' property to '{1}' in camera configuration.\n\nFiles in '{0}' (host) will "
      "then map to '{1}' (container).\n\n(Note: If you're not using Docker containers, ensure the "
      "directory exists at '{2}').",
      host, container, folder);
}

FolderCamera::FolderCamera(std::string folder, Clock& clock)
    : CameraCore({.model_name = "FolderPseudoDevice",
                  .name = "Default Folder",
                  .device_id = std::string(kPresetFolderCameraId),
                  .category = CameraCategory::kImageFolder},
                 {.capture_type = CaptureType::kPicture,
                  .store_image = true,
                  .interval = 1,
                  .draw_bounding_boxes = true},
                 DefaultProperties(folder), clock),
      folder_(std::move(folder)) {}

FolderCamera::~FolderCamera() { Destroy(); }

std::string FolderCamera::Folder() const {
  const std::lock_guard lock(folder_mutex_);
  return folder_;
}

void FolderCamera::SetCameraInfo(const std::optional<CameraInfo>& info) {
  if (!info) return;
  Update(info);
  if (std::optional<std::string> folder = GetPropertyValue(kFolderProperty)) {
    const std::lock_guard lock(folder_mutex_);
    folder_ = std::move(*folder);
  }
}

Result<std::string> FolderCamera::ConsumeImageFile(const std::string& folder,
                                                   const std::string& path) {
  // The folder is written by other programs, and may be writable by all: a pipe there must not
  // hold the capture, nor a link lead it to a file outside.
  const std::string name = TRY(RelativePath(folder, path), "unable to read file");
  std::string bytes = TRY(ReadSharedFile(folder, name, kMaxImageFileSize), "unable to read file");
  // A file that is being copied in is empty until its first bytes land; taking it now would lose
  // the picture, so it stays for a later fetch.
  if (bytes.empty()) return Errorf("image file is still empty: {}", path);
  const Status marked = GetPropertyFlag(kDeleteOnLoadProperty)
                            ? Remove(path)
                            : Rename(path, path + std::string(kProcessedMark));
  // A file gone meanwhile was taken by a capture beside this one. One that stays would be taken
  // again at every fetch, for good: it is passed over from now on, for as long as it is there.
  if (!marked && !marked.Is(kErrNotFound)) {
    bool is_new = false;
    {
      const std::lock_guard lock(folder_mutex_);
      is_new = unmarkable_.insert(path).second;
    }
    if (is_new) {
      log::Warn("{} - image file is left out from now on, since it cannot be marked as taken - {}",
                DeviceId(), marked.error());
    }
  }
  return bytes;
}

Result<std::string> FolderCamera::TakeImage() {
  const std::string folder = Folder();
  std::vector<std::string> paths =
      TRY(ListImageFiles(folder, {kJpg, kJpeg, kPng}, GetPropertyFlag(kRecursiveProperty)),
          "failed to retrieve image listing");
  {
    // Read after the listing: a sample that it holds was named before it was made.
    const std::lock_guard lock(folder_mutex_);
    std::erase_if(paths, [&](const std::string& path) { return samples_.contains(path); });
    // A file passed over that has gone is forgotten, so that the set stays within the folder. The
    // folder may hold any number of them: each is looked up, not searched for.
    const std::set<std::string_view> listed(paths.begin(), paths.end());
    const auto gone = [&listed](const std::string& path) { return !listed.contains(path); };
    std::erase_if(unmarkable_, gone);
    std::erase_if(unreadable_, gone);
    std::erase_if(paths, [&](const std::string& path) { return unmarkable_.contains(path); });
  }
  if (paths.empty()) {
    return Errorf(kErrImageFileNotFound, "{} {} in folder: {}", ExtensionList(),
                  kErrImageFileNotFound.text, folder);
  }

  // One file that cannot be read, such as a folder named a.jpg, must not hold up the others. The
  // folder may be writable by all, and such a file is tried again at every fetch: it is warned of
  // once, so that a folder of pipes cannot fill the disk with the log.
  for (size_t index = 0;; ++index) {
    Result<std::string> bytes = ConsumeImageFile(folder, paths[index]);
    if (bytes || index + 1 == paths.size()) return bytes;
    bool is_new = false;
    {
      const std::lock_guard lock(folder_mutex_);
      is_new = unreadable_.insert(paths[index]).second;
    }
    log::ProcessLogger().Print(is_new ? log::Level::kWarn : log::Level::kTrace,
                               "{} - Error occurred while capturing images - {}", DeviceId(),
                               bytes.error());
  }
}

Result<Snapshot> FolderCamera::TakeSnapshot(const Context& /*context*/,
                                            const CaptureOptions& /*options*/) {
  std::string bytes = TRY(TakeImage());
  return Snapshot{.create_date = clock_.Now(), .bytes = std::move(bytes)};
}

std::optional<CaptureTask> FolderCamera::CaptureTaskFor(CaptureType type) {
  if (type != CaptureType::kPicture) return std::nullopt;
  return [this](const Context& context) {
    RunPictureLoop(
        context, [this](const Context&) { return TakeImage(); },
        [this, last_failure = std::string()](const Error& error) mutable {
          // An empty folder is the normal state between two pictures, and a failure that only
          // repeats the one before it tells nothing new.
          std::string failure = error.Text();
          const log::Level level = error.Is(kErrImageFileNotFound) || failure == last_failure
                                       ? log::Level::kTrace
                                       : log::Level::kWarn;
          log::ProcessLogger().Print(level, "{} - Error occurred while capturing images - {}",
                                     DeviceId(), error);
          last_failure = std::move(failure);
        });
  };
}

std::optional<TestRoutineFailure> FolderCamera::RunTestRoutine(const Context& /*context*/) {
  const std::string folder = Folder();
  if (const auto listed = ListImageFiles(folder, {}, false); !listed) {
    if (listed.Is(kErrNotFound)) {
      return TestRoutineFailure{std::string(kStepList),
                                fmt::format("directory '{}' does not exist", folder),
                                SuggestionDirectoryNotExist(folder)};
    }
    return TestRoutineFailure{std::string(kStepList), listed.error().Text()};
  }

  const std::string sample =
      JoinPath(folder, fmt::format("test.{}.jpg", RandomNumber() % 1'000'000'000));
  // Captures skip the sample from before it exists, so that none takes it, even empty. Each
  // self-test that runs at once keeps its own sample out.
  {
    const std::lock_guard lock(folder_mutex_);
    samples_.insert(sample);
  }
  const auto forget_sample = [this, &sample] {
    const std::lock_guard lock(folder_mutex_);
    samples_.erase(samples_.find(sample));
  };
  Result<File> file = File::OpenWith(sample, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!file) {
    forget_sample();
    return TestRoutineFailure{std::string(kStepGenerate), file.error().Text(),
                              std::string(kPermissionSuggestion)};
  }
  std::optional<TestRoutineFailure> failure;
  if (const Status written = file->Write(SampleImage()); !written) {
    failure = TestRoutineFailure{std::string(kStepGenerate), written.error().Text()};
  } else if (const Result<std::string> read = ConsumeImageFile(folder, sample); !read) {
    failure = TestRoutineFailure{std::string(kStepConsume), read.error().Text(),
                                 std::string(kPermissionSuggestion)};
  } else if (*read != SampleImage()) {
    failure = TestRoutineFailure{std::string(kStepConsume), "unmatched image"};
  }
  file->Close().Ignore();
  Remove(sample).Ignore();
  Remove(sample + std::string(kProcessedMark)).Ignore();
  forget_sample();
  return failure;
}

std::shared_ptr<FolderCamera> NewFolderCamera(std::string folder) {
  return std::make_shared<FolderCamera>(std::move(folder));
}

Result<CameraPointer> NewFolderCameraFromEntry(const DeviceEntry& entry) {
  const auto* folder_entry = dynamic_cast<const ImageFolderEntry*>(&entry);
  if (folder_entry == nullptr) {
    return Errorf("wrong entry type {} for Image Folder", entry.Type());
  }
  std::shared_ptr<FolderCamera> camera = NewFolderCamera(folder_entry->absolute_path);
  camera->SetDeviceId(fmt::format("ImageFolder{}", folder_entry->Id()));
  camera->SetName(GenerateNameForFolderCamera(*camera, ""));
  return camera;
}

std::string GenerateNameForFolderCamera(const FolderCamera& camera, std::string_view folder) {
  if (camera.IsPreset()) return "Default Folder";
  return fmt::format("Folder({})", BaseName(folder.empty() ? camera.Folder() : folder));
}

void CameraInfoSetDefaultForFolderCamera(CameraInfo& info, const FolderCamera& camera,
                                         std::string_view folder) {
  info.name = GenerateNameForFolderCamera(camera, folder);
  info.capture_type = CaptureType::kPicture;
  info.interval = 1;
  info.store_image = true;
  info.draw_bounding_boxes = true;
  info.properties = DefaultProperties(folder);
}

}  // namespace velmor::video
