// A stand-in for libuvc behind the wrapper: cameras with the descriptors, pictures and failures
// that a test gives them.

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/video/uvc/uvc.h"

namespace velmor::uvc {

struct FakeCamera {
  DeviceDesc descriptor;
  std::vector<FormatDesc> formats;
  // Sent as every frame, every `frame_gap`, while streaming; with no gap only by Deliver().
  std::string picture;
  // Sent before `picture` as the first frames of each stream, as by a camera whose first frames
  // come broken.
  std::vector<std::string> first_frames;
  Duration frame_gap = 0s;
  int open_code = 0;          // A library code that Open() fails with.
  Duration start_delay = 0s;  // How long each start of streaming takes.
};

// A frame descriptor of an MJPEG or uncompressed format, with its default interval.
FrameDesc FakeFrame(int index, int width, int height, uint32_t default_interval,
                    uint8_t capabilities = 1);
FormatDesc FakeFormat(DescriptorSubtype subtype, std::vector<FrameDesc> frames);

class FakeUvc : public std::enable_shared_from_this<FakeUvc> {
 public:
  explicit FakeUvc(std::vector<FakeCamera> cameras) : cameras_(std::move(cameras)) {}

  // Contexts whose devices are these cameras.
  BackendFactory Factory();

  // Hands `count` frames to the stream of camera `index`, on the calling thread, as the library's
  // thread would. Returns false when that camera does not stream.
  bool Deliver(size_t index, int count);

  // Makes Open() of camera `index` fail with this library code from now on (0: succeed).
  void SetOpenCode(size_t index, int code);
  // Unplugs camera `index` and plugs it in again: what was found of it before fails to open with
  // "no device", as the library's reference to a device that went away does.
  void Replug(size_t index);

  int OpenDevices() const { return open_; }
  int Streams() const { return streams_; }
  int Probes() const { return probes_; }

 private:
  friend class FakeDevice;

  struct Live {
    std::function<void(const Frame&)> on_frame;
    bool streaming = false;
  };

  std::mutex mutex_;
  std::vector<FakeCamera> cameras_;
  std::vector<Live> live_ = std::vector<Live>(cameras_.size());
  std::vector<int> plugged_ = std::vector<int>(cameras_.size());  // How often it was replugged.
  std::atomic<int> open_ = 0;
  std::atomic<int> streams_ = 0;
  std::atomic<int> probes_ = 0;
};

}  // namespace velmor::uvc
