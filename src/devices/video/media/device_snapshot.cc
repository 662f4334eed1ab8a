#include "devices/video/media/device_snapshot.h"

#include "base/image/encode.h"
#include "base/path.h"
#include "base/stamped_file.h"
#include "devices/video/media/file_builder.h"
#include "devices/video/media/old_files.h"
#include "platform/rest/app_error.h"

namespace velmor::video {
namespace {

constexpr int kSavedQuality = 95;
constexpr mode_t kMediaFolderMode = 0777;
constexpr mode_t kMediaFileMode = 0666;

Status WriteJpeg(const Context& context, const image::Image& picture, const std::string& folder,
                 const std::string& suffix, std::string& path) {
  const Result<std::string> encoded = image::EncodeJpeg(picture, kSavedQuality);
  if (!encoded) return MakeError({.message = "encode as JPEG", .cause = encoded.error()});
  // When the folder cannot be made, making the file fails and tells why.
  MakeFolders(folder, kMediaFolderMode).Ignore();
  // A picture that did not fit, on a full disk, or whose writer was stopped midway, leaves no
  // empty or cut file that looks like one.
  path = TRY(WriteStampedFile(context, folder, suffix, *encoded, kMediaFileMode));
  return {};
}

}  // namespace

Result<std::string> SaveDeviceSnapshot(const Context& context, std::string_view device_id,
                                       Snapshot& snapshot, const MediaSettings& media) {
  const std::string device_folder = JoinPath(media.dir, PathElement(device_id));
  if (media.purge_old_files) {
    // Before the new picture exists, so that the maximum and the new one remain.
    CleanupOldFiles(media.max_image_kept_per_device, device_folder, {"jpg"});
  }
  const image::Image* picture = TRY(snapshot.Image());
  if (picture == nullptr) return Error("save as JPEG: no content");

  const std::string name =
      snapshot.name.empty() ? fmt::format("{}automated", device_id) : snapshot.name;
  std::string path;
  TRY(WriteJpeg(context, *picture, JoinPath(device_folder, DateFolderName()),
                PathElement(name) + ".jpg", path),
      "save as JPEG");
  return path;
}

}  // namespace velmor::video
