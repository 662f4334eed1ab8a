// What the media strategies of camera kinds choose between: the ways of taking one picture and of
// recording one video file, and the download of a picture over HTTP.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "devices/video/media/file_builder.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/settings/records.h"

namespace velmor::video {

using SnapshotProvider = std::function<Result<Snapshot>(const Context& context)>;
using VideoProvider =
    std::function<Result<Video>(const Context& context, Duration duration, FileBuilder& file)>;

// Downloads a camera's snapshot URI, answering a Basic or Digest challenge with the credentials.
// Each download has a connection of its own, which does not stay open; redirects are not
// followed. Any thread may call it.
class HttpDownloader {
 public:
  static constexpr Duration kTimeLimit = 30s;
  static constexpr size_t kMaxPictureSize = size_t{32} << 20;

  explicit HttpDownloader(std::string url) : url_(std::move(url)) {}

  void SetUserPassword(std::string user, std::string password);
  // Both empty for none; a record without password gives an empty one.
  void SetUserinfo(const std::optional<Credentials>& credentials);

  // The body of a 2xx answer, with the time the download took. Fails with the errors of the
  // request and its authentication, "request failed: 404 Not Found" for any other status, and
  // for a picture beyond kMaxPictureSize or kTimeLimit.
  Result<Snapshot> TakeSnapshot(const Context& context) const;

  const std::string& Url() const { return url_; }

 private:
  std::string url_;
  std::string username_;
  std::string password_;
};

}  // namespace velmor::video
