// One USB camera as the UVC camera kind uses it: its identity, opening and closing it through the
// libuvc wrapper, its Motion JPEG profiles, a still image from a short stream and a video stream,
// and the media provider that takes snapshots and records AVI files through it.

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "devices/video/media/file_builder.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/uvc/uvc.h"

namespace velmor::video {

struct Profile {
  int Resolution() const { return width * height; }
  // A larger picture, or as large at a higher frame rate.
  bool Better(const Profile& other) const {
    return Resolution() > other.Resolution() ||
           (Resolution() == other.Resolution() && frame_rate > other.frame_rate);
  }
  bool StillImageSupport() const { return still; }
  // "MJPEG 640x480 30fps".
  std::string String() const;

  int width = 0;
  int height = 0;
  std::string encoding;
  int frame_rate = 0;
  bool still = false;

  bool operator==(const Profile&) const = default;
};

// Any thread may call it. The core counts its users: the device is closed when the last one
// closes it, so that no capture loses its stream under it, and a second stream at the same time
// is refused by the library as "busy".
class UvcCore {
 public:
  // Finds the device of the entry (its vendor, product and serial number) through `context`, and
  // reads its descriptor; the device is let go again at once. Fails with "nil uvc context" and
  // with the wrapper's errors ("no device").
  static Result<std::unique_ptr<UvcCore>> New(uint16_t vendor_id, uint16_t product_id,
                                              const std::string& serial_number,
                                              const std::shared_ptr<uvc::Context>& context);

  // Opens the camera for one more user. A failure keeps no reference to the camera, so that the
  // next Open() finds it anew.
  Status Open();
  void Close();
  bool IsUsing() const;

  // The profiles that streamed when tried, probed once and then kept (again while none did). A
  // probe that `context` ends gives none and keeps nothing, so that a capture switched off does
  // not wait for every size to be tried.
  std::vector<Profile> GetCachedProfiles(const Context& context, bool refetch);
  // Every Motion JPEG profile of the open device, untried.
  std::vector<Profile> FetchProfiles();
  // The best of the cached profiles, or an empty one when there is none.
  Profile BestProfile(const Context& context);

  Status TryStream(const Profile& profile);
  // The first whole JPEG frame of a short stream, within 5 seconds: frames cut short or of no JPEG
  // are passed over ("the camera gave no whole picture" when no other came, "streaming timeout"
  // when none came at all). Fails with the error of `context` as soon as it ends.
  Result<std::string> CaptureStillImage(const Context& context, const Profile& profile);
  // Frames until `end` ends, then the queue closes. A writer that lags by 10 frames loses frames.
  Result<std::shared_ptr<Channel<std::string>>> CaptureVideo(const Profile& profile,
                                                             const Context& end);

  std::string entry_id;
  std::string vendor_id;  // "%04X"
  std::string product_id;
  std::string serial_number;
  std::string manufacturer;
  std::string product_name;

 private:
  Result<uvc::StreamControl> GetStream(const Profile& profile);

  uint16_t vendor_ = 0;
  uint16_t product_ = 0;
  uvc::BackendFactory factory_;
  mutable std::mutex mutex_;
  std::unique_ptr<uvc::Context> context_;
  std::unique_ptr<uvc::Device> device_;
  int users_ = 0;
  std::mutex profiles_mutex_;
  std::vector<Profile> profiles_;
  TaskGroup forwarding_;
};

// The camera's media provider.
class UvcStream {
 public:
  explicit UvcStream(UvcCore& core) : core_(core) {}

  // Fails with "uvc open: <cause>", " profile not support" without a usable profile, and the
  // capture's errors, among them that of `context` when it ends first.
  Result<Snapshot> TakeSnapshot(const Context& context);
  // An AVI file of `duration`, or until `context` ends. Fails with "open uvc: <cause>",
  // "error when capturing video: <cause>", and when no file could be made.
  Result<Video> RecordVideo(const Context& context, Duration duration, FileBuilder& file);

 private:
  UvcCore& core_;
};

}  // namespace velmor::video
