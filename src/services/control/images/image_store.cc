/*
 * Keeps images as files named after an identifier, with an extension chosen by their first bytes.
 * There is no index: lookups try the two possible names, while removal lists the folder. Lookups
 * share mutex_, and saving and deleting hold it alone, so a lookup never sees the moment when the
 * old and the new image lie side by side.
 */
#include "services/control/images/image_store.h"

#include <mutex>

#include "base/file.h"
#include "base/path.h"
#include "platform/log/log.h"

namespace velmor::control {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xff\xd8";

Result<std::string_view> ExtensionFor(std::string_view image) {
  if (image.starts_with(kPngSignature)) return "png";
  if (image.starts_with(kJpegSignature)) return "jpg";
  return kErrImageFormat;
}

}  // namespace

// Listings of areas ask this for each area, so the folder is not listed: the store writes only
// these two names, in the order of their names.
Result<std::string> ImageStore::GetImageFilePath(std::string_view id) const {
  TRY(MakeFolderFor("Get"));
  // The identifier becomes part of a path, so one such as "../a" must not get further; here it
  // counts as having no image.
  if (!IsPlainName(id)) return kErrImageFileNotFound;
  const std::shared_lock lock(mutex_);
  for (const std::string_view extension : {"jpg", "png"}) {
    const std::string path = JoinPath(folder_, fmt::format("{}.{}", id, extension));
    const Result<FileInfo> info = Stat(path);
    if (info && !info->IsFolder()) return path;
    // Only absence moves on to the next extension. Another failure is returned, as it does not
    // tell whether the image exists.
    if (!info && !info.Is(kErrNotFound)) {
      log::Error("Get: error occurred when getting {} image path: {}", id, info.error());
      return info.error();
    }
  }
  return kErrImageFileNotFound;
}

Result<std::string> ImageStore::GetImageBytes(std::string_view id) const {
  // An image that is not found leaves through TRY, so the line below logs only a failed read of a
  // file that was found.
  Result<std::string> bytes = ReadFile(TRY(GetImageFilePath(id)));
  if (!bytes) log::Error("Get: error occurred when reading {} image path: {}", id, bytes.error());
  return bytes;
}

Status ImageStore::SaveImage(std::string_view id, std::string_view bytes) {
  TRY(MakeFolderFor("Save"));
  // Checked before anything is written, so an unknown format leaves the old image in place.
  const std::string_view extension = TRY(ExtensionFor(bytes));
  if (!IsPlainName(id)) return kErrOutsideFolder;
  const std::string path = JoinPath(folder_, fmt::format("{}.{}", id, extension));

  // The old image goes last, so that a failed write does not lose it.
  const std::lock_guard lock(mutex_);
  if (const Status written = ReplaceFile(path, bytes); !written) {
    const Error error = written.error().Wrap("failed to write");
    log::Error("Save: error occurred when saving {}.{}: {}", id, extension, error);
    return error;
  }
  // Saving a PNG for "a" over a JPEG writes a.png and then removes a.jpg. The new path must be
  // spared, as it has the same prefix.
  RemoveFilesOf(id, path).Ignore();  // The new image is stored all the same.
  return {};
}

Status ImageStore::DeleteImage(std::string_view id) {
  TRY(MakeFolderFor("Delete"));
  const std::lock_guard lock(mutex_);
  // The identifier needs no check here: it is only compared with names in the folder and never
  // joined into a path.
  Status removed = RemoveFilesOf(id);
  if (!removed) {
    log::Error("Delete: error occurred when deleting images of {}: {}", id, removed.error());
  }
  return removed;
}

Status ImageStore::MakeFolderFor(std::string_view operation) const {
  const Status made = MakeFolders(folder_);
  if (made) return {};
  const Error error = made.error().Wrap("fail to make directory {}", folder_);
  log::Error("{}: error occurred when opening file storage: {}", operation, error);
  return error;
}

Result<std::vector<std::string>> ImageStore::FilesOf(std::string_view id) const {
  // The dot keeps "a" from matching "ab.jpg".
  const std::string prefix = fmt::format("{}.", id);
  std::vector<std::string> paths;
  for (FolderEntry& entry : TRY(ListFolder(folder_), "fail to glob")) {
    if (entry.name.starts_with(prefix)) paths.push_back(std::move(entry.path));
  }
  return paths;
}

Status ImageStore::RemoveFilesOf(std::string_view id, std::string_view spared_path) const {
  Status outcome;
  for (const std::string& path : TRY(FilesOf(id))) {
    // Compared as text, so the caller must build the path from folder_ just as the listing does.
    if (path == spared_path) continue;
    const Status removed = Remove(path);
    // Keeps the first failure but goes on to the remaining files. A file that is already gone
    // counts as removed.
    if (outcome && !removed.Is(kErrNotFound)) outcome = removed;
  }
  return outcome;
}

}  // namespace velmor::control
