/*
 * Turns the camera library's frame callback into a queue that tasks can read, and its result codes
 * into errors. Frames pass through two queues: the library's thread offers them to frames_ without
 * waiting, and a forwarding task moves them on to the stream that the reader holds. Streaming
 * needs an open device, and closing or destroying one first ends its stream. After Destroy() the
 * backend is gone, and calls find that out by a null or closed check.
 */
#include "devices/video/uvc/uvc.h"

#include <cstdio>

namespace velmor::uvc {
namespace {

constexpr size_t kStreamQueueSize = 10;

}  // namespace

Status CheckResult(int code) {
  switch (code) {
    case 0:
      return {};
    case -1:
      return kErrIo;
    case -2:
      return kErrInvalidParam;
    case -3:
      return kErrAccess;
    case -4:
      return kErrNoDevice;
    case -5:
      return kErrNotFound;
    case -6:
      return kErrBusy;
    case -7:
      return kErrTimeout;
    case -8:
      return kErrOverflow;
    case -9:
      return kErrPipe;
    case -10:
      return kErrInterrupted;
    case -11:
      return kErrNoMemory;
    case -12:
      return kErrNotSupported;
    case -50:
      return kErrInvalidDevice;
    case -51:
      return kErrInvalidMode;
    case -52:
      return kErrCallbackExists;
    case -99:
      return kErrOther;
    // Codes in the gaps between those above, such as -13 or -49, end here, as do positive ones.
    default:
      return kErrUndefined;
  }
}

Result<Context> Init(BackendFactory factory) {
  std::unique_ptr<Backend> backend = TRY(factory());
  return Context(std::move(backend), std::move(factory));
}

Result<std::vector<std::unique_ptr<Device>>> Context::FindDevices() {
  std::vector<std::unique_ptr<Device>> devices;
  for (std::unique_ptr<DeviceBackend>& backend : TRY(backend_->FindDevices())) {
    devices.push_back(std::make_unique<Device>(std::move(backend)));
  }
  return devices;
}

Result<std::unique_ptr<Device>> Context::FindDevice(uint16_t vendor_id, uint16_t product_id,
                                                    const std::string& serial_number) {
  return std::make_unique<Device>(TRY(backend_->FindDevice(vendor_id, product_id, serial_number)));
}

Device::~Device() { Destroy(); }

Status Device::Open() {
  if (backend_ == nullptr) return kErrInvalidDevice;
  TRY(backend_->Open());
  open_ = true;
  return {};
}

void Device::Close() {
  if (!open_) return;
  StopStreaming();
  backend_->Close();
  open_ = false;
}

void Device::Destroy() {
  if (backend_ == nullptr) return;
  Close();
  backend_.reset();
}

Result<DeviceDesc> Device::Descriptor() {
  if (backend_ == nullptr) return kErrInvalidDevice;
  return backend_->Descriptor();
}

std::vector<FormatDesc> Device::FormatDescriptors() {
  if (!open_) return {};
  return backend_->FormatDescriptors();
}

Result<StreamControl> Device::GetStreamControl(FrameFormat format, int width, int height, int fps) {
  if (!open_) return kErrInvalidDevice;
  return backend_->GetStreamControl(format, width, height, fps);
}

void Device::Print() {
  if (open_) backend_->Print();
}

Result<std::shared_ptr<Channel<Frame>>> Device::StartStreaming(const StreamControl& control) {
  if (!open_) return kErrInvalidDevice;
  if (streaming_) return kErrBusy;
  // Frames may arrive before the forwarding task exists; they wait in frames_ until it runs.
  TRY(backend_->StartStreaming(control, [this](const Frame& frame) { OnFrameReceived(frame); }));
  streaming_ = true;
  auto stream = std::make_shared<Channel<Frame>>(kStreamQueueSize);
  stop_ = std::make_unique<CancelableContext>(velmor::Context().WithCancel());
  const velmor::Context stop = *stop_;
  const Status spawned = forwarding_.Spawn([this, stream, stop](const velmor::Context&) {
    while (true) {
      // Both calls take the stop context, so a reader that takes nothing cannot keep
      // StopStreaming() waiting. The one frame in hand at that moment is lost.
      Result<Frame> frame = frames_.Receive(stop);
      if (!frame) break;
      if (!stream->Send(stop, std::move(*frame))) break;
    }
    stream->Close();
  });
  if (!spawned) {
    backend_->StopStreaming();
    streaming_ = false;
    return spawned.error();
  }
  return stream;
}

void Device::StopStreaming() {
  if (!streaming_) return;
  // The order matters: with the library still running, new frames could slip in behind the drain
  // below, and until Wait() returns the task also reads frames_.
  backend_->StopStreaming();
  stop_->Cancel();
  (void)forwarding_.Wait();
  stop_.reset();
  // What waits belongs to the stream that ended.
  while (frames_.TryReceive()) continue;
  streaming_ = false;
}

void Device::OnFrameReceived(const Frame& frame) {
  // This runs on the library's thread, so a full queue costs the new frame instead of a wait: with
  // 60 queued, the 61st is dropped and the older ones stay.
  if (!frames_.TrySend(frame)) {
    std::fputs("buffer full", stdout);
    std::fflush(stdout);
  }
}

}  // namespace velmor::uvc
