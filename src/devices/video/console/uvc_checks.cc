// The USB camera commands: the list of cameras with their formats and frames, and the test of one
// frame from every frame size that the console knows how to ask for.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/channel.h"
#include "base/image/format.h"
#include "devices/video/console/console.h"

namespace velmor::console {
namespace {

constexpr double kIntervalsPerSecond = 10'000'000;  // Intervals are in units of 100 ns.
constexpr size_t kShownFrameBytes = 10;

// Frames per second of an interval. A zero interval, which no camera should give, counts as none.
int64_t IntervalToFps(uint32_t interval) {
  if (interval == 0) return 0;
  return static_cast<int64_t>(kIntervalsPerSecond / interval);
}

std::string FormatLine(const uvc::FormatDesc& format) {
  return fmt::format("Format[{}] {}\n", format.Index(), uvc::DescriptorSubtypeText(format.subtype));
}

std::string SizeText(const uvc::FrameDesc& frame) {
  return fmt::format("{}x{}", frame.Width(), frame.Height());
}

// The discrete rates, as many as the interval type says; none for a continuous range.
std::string IntervalList(const uvc::FrameDesc& frame) {
  const size_t count = std::min<size_t>(frame.frame_interval_type, frame.Intervals().size());
  std::vector<std::string> rates;
  for (size_t i = 0; i < count; ++i) {
    rates.push_back(fmt::format("1/{}", IntervalToFps(frame.Intervals()[i])));
  }
  return fmt::format("{}", fmt::join(rates, ", "));
}

std::optional<uvc::FrameFormat> ToFrameFormat(uvc::DescriptorSubtype subtype) {
  if (subtype == uvc::kSubtypeUncompressed) return uvc::kFrameFormatUncompressed;
  if (subtype == uvc::kSubtypeMjpeg) return uvc::kFrameFormatMjpeg;
  return std::nullopt;
}

// The cameras attached; none when the library finds no device.
Result<std::vector<std::unique_ptr<uvc::Device>>> FindCameras(uvc::Context& context) {
  Result<std::vector<std::unique_ptr<uvc::Device>>> devices = context.FindDevices();
  if (!devices && devices.error().Is(uvc::kErrNoDevice)) {
    return std::vector<std::unique_ptr<uvc::Device>>();
  }
  if (!devices) return Errorf("Error when finding UVC devices: {}\n", devices.error());
  return devices;
}

Result<uvc::Context> InitUvc(const uvc::BackendFactory& factory) {
  Result<uvc::Context> context = uvc::Init(factory);
  if (!context) return Errorf("Error when initialise UVC context: {}\n", context.error());
  return context;
}

// The least that a whole uncompressed frame of `frame` holds: each of its pixels, or one byte
// where the format does not say how many bits a pixel takes.
size_t LeastUncompressedFrame(const uvc::FormatDesc& format, const uvc::FrameDesc& frame) {
  const auto side = [](int pixels) { return static_cast<uint64_t>(std::max(pixels, 0)); };
  const uint64_t bits = side(frame.Width()) * side(frame.Height()) * format.bits_per_pixel;
  return std::max<size_t>(static_cast<size_t>((bits + 7) / 8), 1);
}

// Whether a frame of `format` is a picture at all: a frame that lost bytes on the way comes as any
// other, empty or cut short, and would pass for a working stream.
bool IsWholeFrame(uvc::FrameFormat format, size_t least_uncompressed, std::string_view data) {
  if (format == uvc::kFrameFormatMjpeg) return image::IsWholeJpeg(data);
  return data.size() >= least_uncompressed;
}

// The first whole frame that the camera sends with `control`, within `limit`.
Result<std::string> CaptureStillImage(uvc::Device& device, uvc::FrameFormat format,
                                      size_t least_uncompressed, const uvc::StreamControl& control,
                                      Duration limit) {
  const CancelableContext limited = Context().WithTimeout(limit);
  const std::shared_ptr<Channel<uvc::Frame>> frames = TRY(device.StartStreaming(control));
  bool broken = false;
  Result<uvc::Frame> frame = frames->Receive(limited);
  while (frame && !IsWholeFrame(format, least_uncompressed, frame->data)) {
    broken = true;
    frame = frames->Receive(limited);
  }
  device.StopStreaming();
  if (!frame && broken) return Error("the camera gave no whole picture");
  if (!frame) return Error("streaming timeout");
  return std::move(frame->data);
}

}  // namespace

Status Console::ForEachOpenCamera(const std::function<Status(uvc::Device& device)>& check) {
  uvc::Context context = TRY(InitUvc(options_.uvc));
  for (const std::unique_ptr<uvc::Device>& device : TRY(FindCameras(context))) {
    if (const Status opened = device->Open(); !opened) {
      Log(fmt::format("Error when opening UVC device: {}\n", opened.error()));
      continue;
    }
    TRY(check(*device));
    device->Destroy();
  }
  return {};
}

Status Console::PrintUvc() {
  report_ << "=== Print UVC ===\n";
  return ForEachOpenCamera([this](uvc::Device& device) -> Status {
    const Result<uvc::DeviceDesc> descriptor = device.Descriptor();
    if (!descriptor) {
      return Errorf("Error when getting device descriptor: {}\n", descriptor.error());
    }
    report_ << fmt::format("VID: {:04X}, PID: {:04X}, SN: {}, MAN: {}, PRODUCT: {}\n",
                           descriptor->VendorID(), descriptor->ProductID(),
                           descriptor->SerialNumber(), descriptor->Manufacturer(),
                           descriptor->ProductName());
    PrintUvcFormatsFrames(device);
    return {};
  });
}

void Console::PrintUvcFormatsFrames(uvc::Device& device) {
  for (const uvc::FormatDesc& format : device.FormatDescriptors()) {
    report_ << FormatLine(format);
    for (const uvc::FrameDesc& frame : format.FrameDescriptors()) {
      report_ << "  "
              << fmt::format("Frame[{:2}]: {:<9} Default: {:3}fps ", frame.Index(), SizeText(frame),
                             IntervalToFps(frame.DefaultFrameInterval()))
              << fmt::format("Type: {} Intervals: [{}]\n", frame.frame_interval_type,
                             IntervalList(frame));
    }
  }
}

Status Console::RunUvcStreams() {
  report_ << "=== Test UVC Stream ===\n";
  return ForEachOpenCamera([this](uvc::Device& device) -> Status {
    CheckUvcStreamControls(device);
    return {};
  });
}

void Console::CheckUvcStreamControls(uvc::Device& device) {
  for (const uvc::FormatDesc& format : device.FormatDescriptors()) {
    report_ << FormatLine(format);
    for (const uvc::FrameDesc& frame : format.FrameDescriptors()) {
      const int64_t fps = IntervalToFps(frame.DefaultFrameInterval());
      report_ << fmt::format("  Test Frame[{:2}]: {:<9} {:3}fps\n", frame.Index(), SizeText(frame),
                             fps);
      const std::optional<uvc::FrameFormat> frame_format = ToFrameFormat(format.subtype);
      if (!frame_format) {
        report_ << "  Skipped\n";
        continue;
      }

      const Result<uvc::StreamControl> control = device.GetStreamControl(
          *frame_format, frame.Width(), frame.Height(), static_cast<int>(fps));
      report_ << "    GetStreamControl ... ";
      if (!control) {
        report_ << fmt::format("Error {}\n", control.error());
        continue;
      }
      report_ << "OK!\n";

      const Result<std::string> picture =
          CaptureStillImage(device, *frame_format, LeastUncompressedFrame(format, frame), *control,
                            options_.frame_timeout);
      report_ << "    Streaming ...  ";
      if (!picture) {
        report_ << fmt::format("Error {}\n", picture.error());
        continue;
      }
      const std::string_view first = std::string_view(*picture).substr(0, kShownFrameBytes);
      std::vector<int> bytes(first.begin(), first.end());
      for (int& byte : bytes) byte = static_cast<uint8_t>(byte);
      report_ << fmt::format("[{}] ... OK!\n", fmt::join(bytes, " "));
    }
  }
}

}  // namespace velmor::console
