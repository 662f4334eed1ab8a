// The real library behind the wrapper.

#include <libuvc/libuvc.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "devices/video/uvc/uvc.h"

namespace velmor::uvc {
namespace {

// The library hands its frame callback a user pointer; ours is a number that names a stream in
// this table, so that a callback that comes late finds nothing rather than a freed object.
class Streams {
 public:
  uint64_t Add(std::function<void(const Frame&)> on_frame) {
    const std::lock_guard lock(mutex_);
    const uint64_t key = ++last_;
    table_[key] = std::move(on_frame);
    return key;
  }

  void Remove(uint64_t key) {
    const std::lock_guard lock(mutex_);
    table_.erase(key);
  }

  void Deliver(uint64_t key, const Frame& frame) {
    const std::lock_guard lock(mutex_);
    const auto found = table_.find(key);
    if (found != table_.end()) found->second(frame);
  }

 private:
  std::mutex mutex_;
  uint64_t last_ = 0;
  std::map<uint64_t, std::function<void(const Frame&)>> table_;
};

Streams& TheStreams() {
  static Streams streams;
  return streams;
}

extern "C" void FrameCallback(uvc_frame_t* frame, void* user_pointer) {
  if (frame == nullptr) return;
  Frame copied{.width = frame->width,
               .height = frame->height,
               .frame_format = static_cast<FrameFormat>(frame->frame_format),
               .sequence = frame->sequence};
  if (frame->data != nullptr)
    copied.data.assign(static_cast<const char*>(frame->data), frame->data_bytes);
  TheStreams().Deliver(reinterpret_cast<uintptr_t>(user_pointer), copied);
}

FrameDesc CopyFrame(const uvc_frame_desc_t& frame) {
  FrameDesc copy{.subtype = static_cast<DescriptorSubtype>(frame.bDescriptorSubtype),
                 .frame_index = frame.bFrameIndex,
                 .capabilities = frame.bmCapabilities,
                 .width = frame.wWidth,
                 .height = frame.wHeight,
                 .min_bit_rate = frame.dwMinBitRate,
                 .max_bit_rate = frame.dwMaxBitRate,
                 .max_video_frame_buffer_size = frame.dwMaxVideoFrameBufferSize,
                 .default_frame_interval = frame.dwDefaultFrameInterval,
                 .min_frame_interval = frame.dwMinFrameInterval,
                 .max_frame_interval = frame.dwMaxFrameInterval,
                 .frame_interval_step = frame.dwFrameIntervalStep,
                 .frame_interval_type = frame.bFrameIntervalType,
                 .bytes_per_line = frame.dwBytesPerLine};
  if (frame.intervals != nullptr) {
    for (int i = 0; i < frame.bFrameIntervalType; ++i) copy.intervals.push_back(frame.intervals[i]);
  }
  return copy;
}

StreamControl CopyControl(const uvc_stream_ctrl_t& control) {
  return {.hint = control.bmHint,
          .format_index = control.bFormatIndex,
          .frame_index = control.bFrameIndex,
          .frame_interval = control.dwFrameInterval,
          .key_frame_rate = control.wKeyFrameRate,
          .p_frame_rate = control.wPFrameRate,
          .comp_quality = control.wCompQuality,
          .comp_window_size = control.wCompWindowSize,
          .delay = control.wDelay,
          .max_video_frame_size = control.dwMaxVideoFrameSize,
          .max_payload_transfer_size = control.dwMaxPayloadTransferSize,
          .clock_frequency = control.dwClockFrequency,
          .framing_info = control.bmFramingInfo,
          .preferred_version = control.bPreferredVersion,
          .min_version = control.bMinVersion,
          .max_version = control.bMaxVersion,
          .interface_number = control.bInterfaceNumber};
}

uvc_stream_ctrl_t ControlOf(const StreamControl& control) {
  uvc_stream_ctrl_t native{};
  native.bmHint = control.hint;
  native.bFormatIndex = control.format_index;
  native.bFrameIndex = control.frame_index;
  native.dwFrameInterval = control.frame_interval;
  native.wKeyFrameRate = control.key_frame_rate;
  native.wPFrameRate = control.p_frame_rate;
  native.wCompQuality = control.comp_quality;
  native.wCompWindowSize = control.comp_window_size;
  native.wDelay = control.delay;
  native.dwMaxVideoFrameSize = control.max_video_frame_size;
  native.dwMaxPayloadTransferSize = control.max_payload_transfer_size;
  native.dwClockFrequency = control.clock_frequency;
  native.bmFramingInfo = control.framing_info;
  native.bPreferredVersion = control.preferred_version;
  native.bMinVersion = control.min_version;
  native.bMaxVersion = control.max_version;
  native.bInterfaceNumber = control.interface_number;
  return native;
}

std::string TextOf(const char* text) { return text == nullptr ? std::string() : text; }

class LibuvcDevice final : public DeviceBackend {
 public:
  explicit LibuvcDevice(uvc_device_t* device) : device_(device, uvc_unref_device) {}
  ~LibuvcDevice() override {
    StopStreaming();
    Close();
  }

  Result<DeviceDesc> Descriptor() override {
    uvc_device_descriptor_t* native = nullptr;
    TRY(CheckResult(uvc_get_device_descriptor(device_.get(), &native)));
    DeviceDesc descriptor{.vid = native->idVendor,
                          .pid = native->idProduct,
                          .sn = TextOf(native->serialNumber),
                          .manu = TextOf(native->manufacturer),
                          .pname = TextOf(native->product)};
    uvc_free_device_descriptor(native);
    return descriptor;
  }

  Status Open() override {
    uvc_device_handle_t* handle = nullptr;
    TRY(CheckResult(uvc_open(device_.get(), &handle)));
    handle_ = handle;
    return {};
  }

  void Close() override {
    if (handle_ == nullptr) return;
    uvc_close(handle_);
    handle_ = nullptr;
  }

  std::vector<FormatDesc> FormatDescriptors() override {
    std::vector<FormatDesc> formats;
    if (handle_ == nullptr) return formats;
    for (const uvc_format_desc_t* format = uvc_get_format_descs(handle_); format != nullptr;
         format = format->next) {
      FormatDesc copy{.subtype = static_cast<DescriptorSubtype>(format->bDescriptorSubtype),
                      .format_index = format->bFormatIndex,
                      .frame_descriptor_count = format->bNumFrameDescriptors,
                      .bits_per_pixel = format->bBitsPerPixel,
                      .default_frame_index = format->bDefaultFrameIndex};
      for (const uvc_frame_desc_t* frame = format->frame_descs; frame != nullptr;
           frame = frame->next) {
        copy.frames.push_back(CopyFrame(*frame));
      }
      formats.push_back(std::move(copy));
    }
    return formats;
  }

  Result<StreamControl> GetStreamControl(FrameFormat format, int width, int height,
                                         int fps) override {
    uvc_stream_ctrl_t control{};
    TRY(CheckResult(uvc_get_stream_ctrl_format_size(
        handle_, &control, static_cast<uvc_frame_format>(format), width, height, fps)));
    return CopyControl(control);
  }

  Status StartStreaming(const StreamControl& control,
                        std::function<void(const Frame&)> on_frame) override {
    uvc_stream_ctrl_t native = ControlOf(control);
    key_ = TheStreams().Add(std::move(on_frame));
    const Status started = CheckResult(uvc_start_streaming(
        handle_, &native, FrameCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(key_)), 0));
    if (!started) {
      TheStreams().Remove(key_);
      key_ = 0;
    }
    return started;
  }

  void StopStreaming() override {
    if (key_ == 0) return;
    if (handle_ != nullptr) uvc_stop_streaming(handle_);
    TheStreams().Remove(key_);
    key_ = 0;
  }

  void Print() override {
    if (handle_ != nullptr) uvc_print_diag(handle_, stdout);
  }

 private:
  std::unique_ptr<uvc_device_t, void (*)(uvc_device_t*)> device_;
  uvc_device_handle_t* handle_ = nullptr;
  uint64_t key_ = 0;
};

class LibuvcBackend final : public Backend {
 public:
  explicit LibuvcBackend(uvc_context_t* context) : context_(context, uvc_exit) {}

  Result<std::vector<std::unique_ptr<DeviceBackend>>> FindDevices() override {
    uvc_device_t** list = nullptr;
    TRY(CheckResult(uvc_find_devices(context_.get(), &list, 0, 0, nullptr)));
    std::vector<std::unique_ptr<DeviceBackend>> devices;
    // The list ends with a null entry; each device keeps the reference that the search took.
    for (uvc_device_t** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
      devices.push_back(std::make_unique<LibuvcDevice>(*entry));
    }
    uvc_free_device_list(list, 0);
    return devices;
  }

  Result<std::unique_ptr<DeviceBackend>> FindDevice(uint16_t vendor_id, uint16_t product_id,
                                                    const std::string& serial_number) override {
    uvc_device_t* device = nullptr;
    TRY(CheckResult(uvc_find_device(context_.get(), &device, vendor_id, product_id,
                                    serial_number.empty() ? nullptr : serial_number.c_str())));
    return std::unique_ptr<DeviceBackend>(std::make_unique<LibuvcDevice>(device));
  }

 private:
  std::unique_ptr<uvc_context_t, void (*)(uvc_context_t*)> context_;
};

}  // namespace

BackendFactory Libuvc() {
  return []() -> Result<std::unique_ptr<Backend>> {
    uvc_context_t* context = nullptr;
    TRY(CheckResult(uvc_init(&context, nullptr)));
    return std::unique_ptr<Backend>(std::make_unique<LibuvcBackend>(context));
  };
}

}  // namespace velmor::uvc
