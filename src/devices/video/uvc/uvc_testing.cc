/*
 * Plays the camera library for tests, so that the wrapper runs without hardware. Backends and
 * devices are thin handles: cameras, live streams and counters sit in one FakeUvc that they share
 * and keep alive, so two devices found for the same camera see each other's streaming. Frames
 * reach the callback from a timed task when the camera has a frame gap, or from Deliver() on the
 * caller's thread. Both hold the FakeUvc mutex meanwhile, so a callback must not call anything
 * that locks it.
 */
#include "devices/video/uvc/uvc_testing.h"

#include <thread>

#include "base/task.h"

namespace velmor::uvc {

// Equal shortest and longest intervals describe a single frame rate. Sizes are cut to 16 bits and
// the index to 8, so an index of 256 would become 0.
FrameDesc FakeFrame(int index, int width, int height, uint32_t default_interval,
                    uint8_t capabilities) {
  return FrameDesc{.frame_index = static_cast<uint8_t>(index),
                   .capabilities = capabilities,
                   .width = static_cast<uint16_t>(width),
                   .height = static_cast<uint16_t>(height),
                   .default_frame_interval = default_interval,
                   .min_frame_interval = default_interval,
                   .max_frame_interval = default_interval};
}

FormatDesc FakeFormat(DescriptorSubtype subtype, std::vector<FrameDesc> frames) {
  // A frame's subtype is one above its format's: 7 for the frames of MJPEG, which is 6.
  for (FrameDesc& frame : frames) frame.subtype = subtype + 1;
  return FormatDesc{.subtype = subtype,
                    .format_index = 1,
                    .frame_descriptor_count = static_cast<uint8_t>(frames.size()),
                    .frames = std::move(frames)};
}

// One found reference to a camera. It stands outside the unnamed namespace because FakeUvc
// befriends velmor::uvc::FakeDevice; inside, it would be a different class without access to the
// state.
class FakeDevice final : public DeviceBackend {
 public:
  FakeDevice(std::shared_ptr<FakeUvc> uvc, size_t index)
      : uvc_(std::move(uvc)), index_(index), plugged_(Plugged()) {}
  ~FakeDevice() override {
    StopStreaming();
    Close();
  }

  Result<DeviceDesc> Descriptor() override { return Camera().descriptor; }

  Status Open() override {
    // A reference found at plug count 0 is stale once Replug() has made it 1; finding the camera
    // again records 1.
    if (Plugged() != plugged_) return CheckResult(-4);
    TRY(CheckResult(Camera().open_code));
    if (!open_) ++uvc_->open_;
    open_ = true;
    return {};
  }

  void Close() override {
    if (open_) --uvc_->open_;
    open_ = false;
  }

  std::vector<FormatDesc> FormatDescriptors() override { return Camera().formats; }

  Result<StreamControl> GetStreamControl(FrameFormat format, int width, int height,
                                         int fps) override {
    for (const FormatDesc& described : Camera().formats) {
      const bool mjpeg = described.subtype == kSubtypeMjpeg;
      if ((format == kFrameFormatMjpeg) != mjpeg) continue;
      for (const FrameDesc& frame : described.frames) {
        if (frame.width == width && frame.height == height) {
          // The rate is only converted, not compared with the descriptor: 30 fps gives 10'000'000
          // / 30 = 333'333, and 0 or less gives 0.
          return StreamControl{.format_index = described.format_index,
                               .frame_index = frame.frame_index,
                               .frame_interval = fps > 0 ? 10'000'000u / fps : 0};
        }
      }
    }
    return CheckResult(-51).error();
  }

  Status StartStreaming(const StreamControl& /*control*/,
                        std::function<void(const Frame&)> on_frame) override {
    std::this_thread::sleep_for(Camera().start_delay);
    {
      const std::lock_guard lock(uvc_->mutex_);
      FakeUvc::Live& live = uvc_->live_[index_];
      if (live.streaming) return CheckResult(-6);  // Another program streams from it.
      live = {std::move(on_frame), true};
    }
    ++uvc_->streams_;
    ++uvc_->probes_;
    streaming_ = true;
    const Duration gap = Camera().frame_gap;
    if (gap > 0s) {
      const FakeCamera camera = Camera();
      thread_ = std::make_unique<TaskGroup>();
      (void)thread_->Spawn([this, gap, camera](const velmor::Context& context) {
        // The sleep comes first, so frame 0 is sent one gap after the start, and a canceled sleep
        // ends the loop. With two first_frames, sequences 0 and 1 carry them and 2 onward the
        // picture.
        for (uint32_t sequence = 0; context.Sleep(gap); ++sequence) {
          const std::lock_guard lock(uvc_->mutex_);
          const FakeUvc::Live& live = uvc_->live_[index_];
          const std::string& data = sequence < camera.first_frames.size()
                                        ? camera.first_frames[sequence]
                                        : camera.picture;
          if (live.streaming) live.on_frame(Frame{.data = data, .sequence = sequence});
        }
      });
    }
    return {};
  }

  void StopStreaming() override {
    if (!streaming_) return;
    // The task locks the mutex for each frame, so ending it with the lock held could wait forever.
    thread_.reset();  // Stops its task.
    {
      const std::lock_guard lock(uvc_->mutex_);
      uvc_->live_[index_] = {};
    }
    --uvc_->streams_;
    streaming_ = false;
  }

  void Print() override {}

 private:
  FakeCamera Camera() const {
    const std::lock_guard lock(uvc_->mutex_);
    return uvc_->cameras_[index_];
  }

  int Plugged() const {
    const std::lock_guard lock(uvc_->mutex_);
    return uvc_->plugged_[index_];
  }

  std::shared_ptr<FakeUvc> uvc_;
  size_t index_;
  int plugged_;  // When it was found.
  bool open_ = false;
  bool streaming_ = false;
  std::unique_ptr<TaskGroup> thread_;  // The library's thread, while streaming.
};

namespace {

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeUvc> uvc, size_t count)
      : uvc_(std::move(uvc)), count_(count) {}

  Result<std::vector<std::unique_ptr<DeviceBackend>>> FindDevices() override {
    if (count_ == 0) return CheckResult(-4).error();
    std::vector<std::unique_ptr<DeviceBackend>> devices;
    for (size_t index = 0; index < count_; ++index) {
      devices.push_back(std::make_unique<FakeDevice>(uvc_, index));
    }
    return devices;
  }

  // Takes the first match in camera order. Each round makes fresh references, and those not
  // returned are dropped unopened, which leaves the counters alone.
  Result<std::unique_ptr<DeviceBackend>> FindDevice(uint16_t vendor_id, uint16_t product_id,
                                                    const std::string& serial_number) override {
    for (size_t index = 0; index < count_; ++index) {
      auto devices = TRY(FindDevices());
      const DeviceDesc descriptor = TRY(devices[index]->Descriptor());
      if ((vendor_id == 0 || vendor_id == descriptor.vid) &&
          (product_id == 0 || product_id == descriptor.pid) &&
          (serial_number.empty() || serial_number == descriptor.sn)) {
        return std::move(devices[index]);
      }
    }
    return CheckResult(-4).error();
  }

 private:
  std::shared_ptr<FakeUvc> uvc_;
  size_t count_;
};

}  // namespace

BackendFactory FakeUvc::Factory() {
  // The closure shares ownership of the FakeUvc, so a context may outlive the test's own pointer.
  // shared_from_this() throws unless a shared_ptr already owns the object.
  return [self = shared_from_this()]() -> Result<std::unique_ptr<Backend>> {
    return std::unique_ptr<Backend>(std::make_unique<FakeBackend>(self, self->cameras_.size()));
  };
}

void FakeUvc::SetOpenCode(size_t index, int code) {
  const std::lock_guard lock(mutex_);
  cameras_[index].open_code = code;
}

void FakeUvc::Replug(size_t index) {
  const std::lock_guard lock(mutex_);
  ++plugged_[index];
}

// The lock is held for the whole batch, so a StopStreaming() on another thread waits until all the
// frames are handed over, and none follows it.
bool FakeUvc::Deliver(size_t index, int count) {
  const std::lock_guard lock(mutex_);
  const Live& live = live_[index];
  if (!live.streaming) return false;
  for (int i = 0; i < count; ++i) {
    live.on_frame(Frame{.data = cameras_[index].picture, .sequence = static_cast<uint32_t>(i)});
  }
  return true;
}

}  // namespace velmor::uvc
