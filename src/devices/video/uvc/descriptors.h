// What a USB video class camera describes of itself, as plain records copied from the library's.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::uvc {

// The library's frame formats that the program uses.
using FrameFormat = uint32_t;
inline constexpr FrameFormat kFrameFormatUncompressed = 1;
inline constexpr FrameFormat kFrameFormatMjpeg = 7;

// The descriptor subtypes of formats, as the UVC specification numbers them.
using DescriptorSubtype = uint32_t;
inline constexpr DescriptorSubtype kSubtypeUncompressed = 4;
inline constexpr DescriptorSubtype kSubtypeMjpeg = 6;

// "Uncompressed", "MJPEG", or the number.
std::string DescriptorSubtypeText(DescriptorSubtype subtype);

struct DeviceDesc {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string sn;  // Empty when the device gives none, as the other two.
  std::string manu;
  std::string pname;

  uint16_t VendorID() const { return vid; }
  uint16_t ProductID() const { return pid; }
  const std::string& SerialNumber() const { return sn; }
  const std::string& Manufacturer() const { return manu; }
  const std::string& ProductName() const { return pname; }
};

// Intervals are in units of 100 ns.
struct FrameDesc {
  int Index() const { return frame_index; }
  bool IsStillImageSupported() const { return (capabilities & 1) != 0; }
  bool IsFixedFrameRate() const { return (capabilities & 2) != 0; }
  int Width() const { return width; }
  int Height() const { return height; }
  uint32_t DefaultFrameInterval() const { return default_frame_interval; }
  // The discrete intervals; empty for a continuous range (type 0).
  const std::vector<uint32_t>& Intervals() const { return intervals; }

  // Several lines: index and size, the two flags, and the intervals.
  std::string DebugString() const;
  // One line with every field.
  std::string CDebugString() const;

  DescriptorSubtype subtype = 0;
  uint8_t frame_index = 0;
  uint8_t capabilities = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t min_bit_rate = 0;
  uint32_t max_bit_rate = 0;
  uint32_t max_video_frame_buffer_size = 0;
  uint32_t default_frame_interval = 0;
  uint32_t min_frame_interval = 0;
  uint32_t max_frame_interval = 0;
  uint32_t frame_interval_step = 0;
  uint8_t frame_interval_type = 0;
  uint32_t bytes_per_line = 0;
  std::vector<uint32_t> intervals;
};

struct FormatDesc {
  int Index() const { return format_index; }
  const std::vector<FrameDesc>& FrameDescriptors() const { return frames; }
  std::string CDebugString() const;

  DescriptorSubtype subtype = 0;
  uint8_t format_index = 0;
  uint8_t frame_descriptor_count = 0;
  uint8_t bits_per_pixel = 0;
  uint8_t default_frame_index = 0;
  std::vector<FrameDesc> frames;
};

// A stream negotiated with the camera.
struct StreamControl {
  std::string CDebugString() const;

  uint16_t hint = 0;
  uint8_t format_index = 0;
  uint8_t frame_index = 0;
  uint32_t frame_interval = 0;
  uint16_t key_frame_rate = 0;
  uint16_t p_frame_rate = 0;
  uint16_t comp_quality = 0;
  uint16_t comp_window_size = 0;
  uint16_t delay = 0;
  uint32_t max_video_frame_size = 0;
  uint32_t max_payload_transfer_size = 0;
  uint32_t clock_frequency = 0;
  uint8_t framing_info = 0;
  uint8_t preferred_version = 0;
  uint8_t min_version = 0;
  uint8_t max_version = 0;
  uint8_t interface_number = 0;
};

// One received frame, copied out of the library's buffer.
struct Frame {
  std::string Data() const { return data; }
  size_t DataSize() const { return data.size(); }
  std::string CDebugString() const;

  std::string data;
  uint32_t width = 0;
  uint32_t height = 0;
  FrameFormat frame_format = 0;
  uint32_t sequence = 0;
};

}  // namespace velmor::uvc
