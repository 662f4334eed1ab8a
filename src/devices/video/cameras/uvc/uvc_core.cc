/*
 * Opens one USB camera for a counted number of users, finds out which of its Motion JPEG sizes
 * really stream, and turns a stream into a still image or a queue of frames. UvcStream builds
 * snapshots and AVI files on this, in the order Open(), BestProfile(), capture, Close(). mutex_
 * guards the device, its context and the user count, and is not held while a frame is awaited.
 * profiles_mutex_ is held through a whole probe and is taken before mutex_, an order that new code
 * must keep.
 */
#include "devices/video/cameras/uvc/uvc_core.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/image/format.h"
#include "base/time.h"
#include "devices/video/recording/avi_recording.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr std::string_view kMjpeg = "MJPEG";
constexpr Duration kStillImageLimit = 5s;
constexpr size_t kVideoQueueSize = 10;
// Frame intervals count steps of 100 ns, so this many make a second: 333'333 gives a little over
// 30 pictures a second, cut to 30, and 400'000 gives 25.
constexpr double kIntervalsPerSecond = 10'000'000;

}  // namespace

std::string Profile::String() const {
  return fmt::format("{} {}x{} {}fps", encoding, width, height, frame_rate);
}

Result<std::unique_ptr<UvcCore>> UvcCore::New(uint16_t vendor_id, uint16_t product_id,
                                              const std::string& serial_number,
                                              const std::shared_ptr<uvc::Context>& context) {
  if (context == nullptr) return Error("nil uvc context");
  auto core = std::make_unique<UvcCore>();
  core->vendor_ = vendor_id;
  core->product_ = product_id;
  // Only the factory is kept. Open() makes a context of its own from it, and the last Close()
  // drops that context again.
  core->factory_ = context->Factory();
  // The entry's own vendor and product, so that a camera without serial number is not taken for
  // whichever the library lists first.
  std::unique_ptr<uvc::Device> device =
      TRY(context->FindDevice(vendor_id, product_id, serial_number));
  // Vendor 0x046D, product 0x081B and serial "S1" give "046D.081B.S1". It uses the serial of the
  // entry, not the one read from the device below, and stays empty when either number is 0.
  if (vendor_id != 0 && product_id != 0) {
    core->entry_id = fmt::format("{:04X}.{:04X}.{}", vendor_id, product_id, serial_number);
  }
  core->serial_number = serial_number;
  // An unreadable descriptor is no failure: the core then keeps the entry's serial number and
  // leaves the descriptive texts empty.
  if (const Result<uvc::DeviceDesc> descriptor = device->Descriptor()) {
    core->vendor_id = fmt::format("{:04X}", descriptor->vid);
    core->product_id = fmt::format("{:04X}", descriptor->pid);
    // Open() searches by this value, so an entry without a serial number is tied from here on to
    // the serial of the device found now.
    core->serial_number = descriptor->sn;
    core->manufacturer = descriptor->manu;
    core->product_name = descriptor->pname;
  }
  return core;
}

// Only the first user opens the device; later ones just raise the count. The lock is held
// throughout, so two first users cannot both open it. Each success needs one Close(), a failure
// none.
Status UvcCore::Open() {
  const std::lock_guard lock(mutex_);
  if (users_ > 0) {
    ++users_;
    return {};
  }
  if (context_ == nullptr) context_ = std::make_unique<uvc::Context>(TRY(uvc::Init(factory_)));
  if (device_ == nullptr) device_ = TRY(context_->FindDevice(vendor_, product_, serial_number));
  if (const Status opened = device_->Open(); !opened) {
    // The next Open() finds the camera again: kept, the library's reference to it would fail
    // for good once the camera was plugged out and in again, as "no device".
    device_.reset();
    context_.reset();
    return opened.error();
  }
  users_ = 1;
  return {};
}

// Without a user it leaves the count at 0 and does not go below.
void UvcCore::Close() {
  const std::lock_guard lock(mutex_);
  if (users_ > 1) {
    --users_;
    return;
  }
  users_ = 0;
  // The device goes before the context that it was found in.
  device_.reset();
  context_.reset();
}

bool UvcCore::IsUsing() const {
  const std::lock_guard lock(mutex_);
  return users_ > 0;
}

// Copies the descriptors under the lock and works on the copy. A closed device gives an empty
// list, not an error.
std::vector<Profile> UvcCore::FetchProfiles() {
  std::vector<uvc::FormatDesc> formats;
  {
    const std::lock_guard lock(mutex_);
    if (device_ != nullptr) formats = device_->FormatDescriptors();
  }
  std::vector<Profile> profiles;
  for (const uvc::FormatDesc& format : formats) {
    if (format.subtype != uvc::kSubtypeMjpeg) continue;
    for (const uvc::FrameDesc& frame : format.frames) {
      // An interval of 0 gives a rate of 0 instead of a division by zero. The cast cuts fractions,
      // so a frame each two seconds also has a rate of 0.
      const uint32_t interval = frame.DefaultFrameInterval();
      profiles.push_back(Profile{
          .width = frame.Width(),
          .height = frame.Height(),
          .encoding = std::string(kMjpeg),
          .frame_rate = interval == 0 ? 0 : static_cast<int>(kIntervalsPerSecond / interval),
          .still = frame.IsStillImageSupported()});
    }
  }
  return profiles;
}

std::vector<Profile> UvcCore::GetCachedProfiles(const Context& context, bool refetch) {
  // Held during the probe, so that a second caller waits for the result instead of starting
  // streams of its own.
  const std::lock_guard lock(profiles_mutex_);
  if (refetch || profiles_.empty()) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Profile> usable;
    for (const Profile& profile : FetchProfiles()) {
      // Each try opens a stream, which a camera may take long to start.
      if (context.Done()) return {};
      // A profile that fails to stream is left out, whatever the error.
      if (TryStream(profile)) usable.push_back(profile);
    }
    profiles_ = std::move(usable);
    log::Debug("Time used to check profiles: {:.6f}s",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return profiles_;
}

// Starts from an empty profile of 0x0, which a real size beats. With 160x120, 320x240 at 25 and
// 320x240 at 20, the second replaces the first by area and the third loses by rate. On a full tie
// the earlier one stays.
Profile UvcCore::BestProfile(const Context& context) {
  Profile best;
  for (const Profile& profile : GetCachedProfiles(context, false)) {
    if (profile.Better(best)) best = profile;
  }
  return best;
}

// Also turns away the empty profile of BestProfile(), whose encoding is "". It locks mutex_
// itself, so callers must not hold it, and they check device_ again afterwards because the camera
// may have been closed in between.
Result<uvc::StreamControl> UvcCore::GetStream(const Profile& profile) {
  if (profile.encoding != kMjpeg) return Errorf("{} profile not support", profile.encoding);
  const std::lock_guard lock(mutex_);
  if (device_ == nullptr) return uvc::kErrInvalidDevice;
  Result<uvc::StreamControl> control = device_->GetStreamControl(
      uvc::kFrameFormatMjpeg, profile.width, profile.height, profile.frame_rate);
  if (!control) return control.error().Wrap("error when negotiate streaming");
  return control;
}

Status UvcCore::TryStream(const Profile& profile) {
  const uvc::StreamControl control = TRY(GetStream(profile));
  const std::lock_guard lock(mutex_);
  if (device_ == nullptr) return uvc::kErrInvalidDevice;
  // Starting and stopping happen under one lock, so no other capture of this core can slip in
  // between.
  TRY(device_->StartStreaming(control));
  device_->StopStreaming();
  return {};
}

Result<std::string> UvcCore::CaptureStillImage(const Context& context, const Profile& profile) {
  // The limit runs from here, so negotiating the stream and skipping broken frames both count
  // towards the 5 seconds.
  const Context limit = context.WithTimeout(kStillImageLimit);
  TRY(context.Cause());  // Such as a capture switched off while its profiles were tried.
  const uvc::StreamControl control = TRY(GetStream(profile));
  std::shared_ptr<Channel<uvc::Frame>> frames;
  {
    const std::lock_guard lock(mutex_);
    if (device_ == nullptr) return uvc::kErrInvalidDevice;
    frames = TRY(device_->StartStreaming(control));
  }
  // A frame that lost bytes on the way comes as any other, and would be handed on as the picture.
  bool broken = false;
  Result<uvc::Frame> frame = frames->Receive(limit);
  while (frame && !image::IsWholeJpeg(frame->data)) {
    broken = true;
    frame = frames->Receive(limit);
  }
  {
    // Reached on success and failure alike, so the stream is stopped before the outcome is looked
    // at.
    const std::lock_guard lock(mutex_);
    if (device_ != nullptr) device_->StopStreaming();
  }
  if (!frame) {
    // The caller's own end comes first: the limit is derived from `context`, so a cancellation
    // also ends Receive() and would otherwise be reported as a timeout.
    TRY(context.Cause());
    if (broken) return Error("the camera gave no whole picture");
    if (frame.error().Is(kErrChannelClosed)) return Error("the camera stopped streaming");
    return Error("streaming timeout");
  }
  return std::move(frame->data);
}

// Returns as soon as the stream runs; a task moves the frames into the queue. The camera must stay
// open until the queue has closed.
Result<std::shared_ptr<Channel<std::string>>> UvcCore::CaptureVideo(const Profile& profile,
                                                                    const Context& end) {
  const uvc::StreamControl control = TRY(GetStream(profile));
  std::shared_ptr<Channel<uvc::Frame>> frames;
  {
    const std::lock_guard lock(mutex_);
    if (device_ == nullptr) return uvc::kErrInvalidDevice;
    frames = TRY(device_->StartStreaming(control));
  }
  auto queue = std::make_shared<Channel<std::string>>(kVideoQueueSize);
  const Status spawned = forwarding_.Spawn([this, frames, queue, end](const Context&) {
    while (Result<uvc::Frame> frame = frames->Receive(end)) {
      queue->TrySend(std::move(frame->data));  // A writer that lags loses frames.
    }
    {
      const std::lock_guard lock(mutex_);
      if (device_ != nullptr) device_->StopStreaming();
    }
    // Closed only after the stream has stopped, so a reader that sees the end of the queue may
    // close the camera.
    queue->Close();
  });
  // No task exists to stop the stream in this case, so it is stopped here.
  if (!spawned) {
    const std::lock_guard lock(mutex_);
    if (device_ != nullptr) device_->StopStreaming();
    return spawned.error();
  }
  return queue;
}

Result<Snapshot> UvcStream::TakeSnapshot(const Context& context) {
  if (const Status opened = core_.Open(); !opened) return opened.error().Wrap("uvc open");
  // Every return after a successful Open() passes through this, which keeps the user count right.
  const auto close = [this](auto result) {
    core_.Close();
    return result;
  };
  // When `context` ends during the probe, the profile is empty; CaptureStillImage() checks the
  // context before the profile, so the caller gets the cancellation and not " profile not
  // support".
  Result<std::string> image = core_.CaptureStillImage(context, core_.BestProfile(context));
  if (!image) return close(Result<Snapshot>(image.error()));
  Snapshot snapshot;
  snapshot.bytes = std::move(*image);
  snapshot.create_date = Time::Now();
  return close(Result<Snapshot>(std::move(snapshot)));
}

Result<Video> UvcStream::RecordVideo(const Context& context, Duration duration, FileBuilder& file) {
  if (const Status opened = core_.Open(); !opened) return opened.error().Wrap("open uvc");
  const CancelableContext deadline = context.WithTimeout(duration);
  // Runs as a lambda so that all its early returns lead to the one Close() below.
  const Result<Video> video = [&]() -> Result<Video> {
    const Profile profile = core_.BestProfile(context);
    Result<std::shared_ptr<Channel<std::string>>> frames = core_.CaptureVideo(profile, deadline);
    if (!frames) return frames.error().Wrap("error when capturing video");
    log::Info("stream started");
    const Status saved = [&]() -> Status {
      // A camera of less than a picture a second has a rate of 0, which no AVI file can hold.
      AviRecording recording =
          TRY(AviRecording::Create(file, {.width = profile.width,
                                          .height = profile.height,
                                          .frame_rate = std::max(profile.frame_rate, 1)}));
      while (Result<std::string> frame = (*frames)->Receive({})) recording.Add(*frame);
      return recording.Finish();
    }();
    log::Info("stream ended");
    if (!saved) {
      // Without a file the rest of the recording is pointless. Emptying the queue until it closes
      // waits for the stream to stop before the camera is closed.
      deadline.Cancel();
      while ((*frames)->Receive({})) continue;
      return saved.error();
    }
    // A stream that ended early does not shorten the call; it lasts until the duration is over or
    // `context` ends.
    deadline.Wait();
    return Video{.filename = file.Fullpath()};
  }();
  core_.Close();
  return video;
}

}  // namespace velmor::video
