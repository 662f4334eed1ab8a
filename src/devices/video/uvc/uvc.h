// USB video class cameras through libuvc: finding, describing and streaming them, with the frames
// that the library delivers on its own thread carried into queues that the program's tasks read.
//
//   uvc::Context context = TRY(uvc::Init());
//   std::unique_ptr<uvc::Device> camera = TRY(context.FindDevice(0x046D, 0x0825, ""));
//   TRY(camera->Open());
//   const uvc::StreamControl control =
//       TRY(camera->GetStreamControl(uvc::kFrameFormatMjpeg, 640, 480, 30));
//   std::shared_ptr<Channel<uvc::Frame>> frames = TRY(camera->StartStreaming(control));
//   ...
//   camera->StopStreaming();

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "base/task.h"
#include "devices/video/uvc/descriptors.h"

namespace velmor::uvc {

// The library's result codes, each one error of its own that callers may test for.
inline constexpr ErrorKind kErrIo{"io error"};
inline constexpr ErrorKind kErrInvalidParam{"invalid param"};
inline constexpr ErrorKind kErrAccess{"access error"};
inline constexpr ErrorKind kErrNoDevice{"no device"};
inline constexpr ErrorKind kErrNotFound{"not found"};
inline constexpr ErrorKind kErrBusy{"busy"};
inline constexpr ErrorKind kErrTimeout{"timeout"};
inline constexpr ErrorKind kErrOverflow{"overflow"};
inline constexpr ErrorKind kErrPipe{"pipe error"};
inline constexpr ErrorKind kErrInterrupted{"interrupted"};
inline constexpr ErrorKind kErrNoMemory{"no memory"};
inline constexpr ErrorKind kErrNotSupported{"not supported"};
inline constexpr ErrorKind kErrInvalidDevice{"invalid device"};
inline constexpr ErrorKind kErrInvalidMode{"invalid mode"};
inline constexpr ErrorKind kErrCallbackExists{"callback exists"};
inline constexpr ErrorKind kErrOther{"other error"};
inline constexpr ErrorKind kErrUndefined{"undefined error"};

// Success for 0, else the error of the code ("undefined error" for codes that the library does
// not define).
Status CheckResult(int code);

// What the wrapper needs of the library for one device reference. The real one calls libuvc;
// tests put a stand-in in its place. Used by one thread at a time, but for the frame callback.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  virtual Result<DeviceDesc> Descriptor() = 0;
  virtual Status Open() = 0;
  virtual void Close() = 0;
  virtual std::vector<FormatDesc> FormatDescriptors() = 0;
  virtual Result<StreamControl> GetStreamControl(FrameFormat format, int width, int height,
                                                 int fps) = 0;
  // Calls `on_frame` on the library's thread for each complete frame, until StopStreaming()
  // has returned.
  virtual Status StartStreaming(const StreamControl& control,
                                std::function<void(const Frame&)> on_frame) = 0;
  virtual void StopStreaming() = 0;
  virtual void Print() = 0;
};

// One library context.
class Backend {
 public:
  virtual ~Backend() = default;

  // Every UVC device; fails with kErrNoDevice when none is attached.
  virtual Result<std::vector<std::unique_ptr<DeviceBackend>>> FindDevices() = 0;
  // The first device that matches; 0 and an empty serial number match any.
  virtual Result<std::unique_ptr<DeviceBackend>> FindDevice(uint16_t vendor_id, uint16_t product_id,
                                                            const std::string& serial_number) = 0;
};

// Makes a library context: libuvc's own, or a stand-in's.
using BackendFactory = std::function<Result<std::unique_ptr<Backend>>()>;
BackendFactory Libuvc();

class Device;

// A library context. Move-only; its devices must be dropped before it.
class Context {
 public:
  Result<std::vector<std::unique_ptr<Device>>> FindDevices();
  Result<std::unique_ptr<Device>> FindDevice(uint16_t vendor_id, uint16_t product_id,
                                             const std::string& serial_number);

  // What made this context, so that more like it can be made.
  const BackendFactory& Factory() const { return factory_; }

 private:
  friend Result<Context> Init(BackendFactory factory);
  Context(std::unique_ptr<Backend> backend, BackendFactory factory)
      : backend_(std::move(backend)), factory_(std::move(factory)) {}

  std::unique_ptr<Backend> backend_;
  BackendFactory factory_;
};

// A context of `factory`, by default of libuvc. Exit() is dropping it.
Result<Context> Init(BackendFactory factory = Libuvc());

// One camera, which holds its library reference until it is destroyed. One task at a time may
// open, stream, stop and close it.
class Device {
 public:
  explicit Device(std::unique_ptr<DeviceBackend> backend) : backend_(std::move(backend)) {}
  ~Device();  // Destroy().

  Status Open();
  void Close();
  bool IsOpen() const { return open_; }
  // Closes when open and gives the library reference back; then nothing works any more.
  void Destroy();

  // Works on a device that is not open.
  Result<DeviceDesc> Descriptor();
  // These need an open device.
  std::vector<FormatDesc> FormatDescriptors();
  Result<StreamControl> GetStreamControl(FrameFormat format, int width, int height, int fps);
  void Print();

  // Starts streaming: frames come in order on the queue that it returns (10 at most, and 60 more
  // wait at the device; beyond that a frame is dropped with "buffer full" on standard output).
  // The queue is closed when streaming stops.
  Result<std::shared_ptr<Channel<Frame>>> StartStreaming(const StreamControl& control);
  // Stops the library first, so that no frame comes after it, then the forwarding of frames.
  // Frames that still wait at the device are dropped. Does nothing when not streaming.
  void StopStreaming();

  // The intake of the library's frames; it never waits.
  void OnFrameReceived(const Frame& frame);

 private:
  std::unique_ptr<DeviceBackend> backend_;
  bool open_ = false;
  bool streaming_ = false;
  Channel<Frame> frames_{60};
  std::unique_ptr<CancelableContext> stop_;
  TaskGroup forwarding_;
};

}  // namespace velmor::uvc
