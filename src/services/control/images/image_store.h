// One PNG or JPEG file for each identifier: the covers of areas, the icons of groups and the hub's
// own picture.

#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::control {

inline constexpr ErrorKind kErrImageFileNotFound{"image file not found"};
inline constexpr ErrorKind kErrImageFormat{"format not support"};

// All methods may be called from any thread. They make the folder when it is missing, and log every
// failure but the two above.
class ImageStore {
 public:
  explicit ImageStore(std::string folder) : folder_(std::move(folder)) {}

  bool HasImage(std::string_view id) const { return GetImageFilePath(id).has_value(); }

  // Both fail with kErrImageFileNotFound.
  Result<std::string> GetImageFilePath(std::string_view id) const;
  Result<std::string> GetImageBytes(std::string_view id) const;

  // Replaces the image of `id`, in whichever format. Only the signature of `bytes` is checked; an
  // unknown one fails with kErrImageFormat.
  Status SaveImage(std::string_view id, std::string_view bytes);

  // No image is no error.
  Status DeleteImage(std::string_view id);

 private:
  Status MakeFolderFor(std::string_view operation) const;

  // Both are called with `mutex_` held.
  Result<std::vector<std::string>> FilesOf(std::string_view id) const;
  Status RemoveFilesOf(std::string_view id, std::string_view spared_path = {}) const;

  const std::string folder_;
  mutable std::shared_mutex mutex_;
};

}  // namespace velmor::control
