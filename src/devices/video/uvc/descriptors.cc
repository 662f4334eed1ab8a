#include "devices/video/uvc/descriptors.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmor::uvc {

std::string DescriptorSubtypeText(DescriptorSubtype subtype) {
  if (subtype == kSubtypeUncompressed) return "Uncompressed";
  if (subtype == kSubtypeMjpeg) return "MJPEG";
  return std::to_string(subtype);
}

std::string FrameDesc::DebugString() const {
  return fmt::format(
      "[{}]: {}x{}\nStill image support: {}\nFixed frame rate: {}\nDefault interval: {}\n"
      "Min interval: {}\nMax interval: {}\nStep: {}\n",
      frame_index, width, height, IsStillImageSupported(), IsFixedFrameRate(),
      default_frame_interval, min_frame_interval, max_frame_interval, frame_interval_step);
}

std::string FrameDesc::CDebugString() const {
  return fmt::format(
      "bDescriptorSubtype={} bFrameIndex={} bmCapabilities={} wWidth={} wHeight={} "
      "dwMinBitRate={} dwMaxBitRate={} dwMaxVideoFrameBufferSize={} dwDefaultFrameInterval={} "
      "dwMinFrameInterval={} dwMaxFrameInterval={} dwFrameIntervalStep={} bFrameIntervalType={} "
      "dwBytesPerLine={} intervals={}",
      subtype, frame_index, capabilities, width, height, min_bit_rate, max_bit_rate,
      max_video_frame_buffer_size, default_frame_interval, min_frame_interval, max_frame_interval,
      frame_interval_step, frame_interval_type, bytes_per_line, intervals);
}

std::string FormatDesc::CDebugString() const {
  return fmt::format(
      "bDescriptorSubtype={} bFormatIndex={} bNumFrameDescriptors={} bBitsPerPixel={} "
      "bDefaultFrameIndex={}",
      subtype, format_index, frame_descriptor_count, bits_per_pixel, default_frame_index);
}

std::string StreamControl::CDebugString() const {
  return fmt::format(
      "bmHint={} bFormatIndex={} bFrameIndex={} dwFrameInterval={} wKeyFrameRate={} "
      "wPFrameRate={} wCompQuality={} wCompWindowSize={} wDelay={} dwMaxVideoFrameSize={} "
      "dwMaxPayloadTransferSize={} dwClockFrequency={} bmFramingInfo={} bPreferredVersion={} "
      "bMinVersion={} bMaxVersion={} bInterfaceNumber={}",
      hint, format_index, frame_index, frame_interval, key_frame_rate, p_frame_rate, comp_quality,
      comp_window_size, delay, max_video_frame_size, max_payload_transfer_size, clock_frequency,
      framing_info, preferred_version, min_version, max_version, interface_number);
}

std::string Frame::CDebugString() const {
  return fmt::format("data_bytes={} width={} height={} frame_format={} sequence={}", data.size(),
                     width, height, frame_format, sequence);
}

}  // namespace velmor::uvc
