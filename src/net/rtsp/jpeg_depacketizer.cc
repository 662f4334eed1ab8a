#include "net/rtsp/jpeg_depacketizer.h"

#include <algorithm>
#include <numeric>

#include "base/bytes.h"
#include "base/image/jpeg_tables.h"

namespace velmor::rtsp {
namespace {

constexpr size_t kMainHeaderSize = 8;
constexpr size_t kRestartHeaderSize = 4;
constexpr size_t kTableHeaderSize = 4;
constexpr uint8_t kFirstRestartType = 64;
constexpr uint8_t kFirstInBandQuality = 128;
constexpr uint8_t kUncachedQuality = 255;

// The picture position of each zigzag step (ITU-T T.81, figure A.6).
constexpr std::array<uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81, tables K.1 and K.2, in picture order.
constexpr std::array<uint8_t, 64> kLumaQuantizer = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<uint8_t, 64> kChromaQuantizer = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU-T T.81, section K.3: code counts for the lengths 1 to 16, then the symbols.
void Put16(std::string& out, size_t value) {
  out += ByteWriter(ByteOrder::kBig).Uint16(static_cast<uint16_t>(value)).Data();
}

void Marker(std::string& out, uint8_t marker) {
  out += '\xFF';
  out += static_cast<char>(marker);
}

// The standard table of `class_and_id`, as a DHT segment of its own.
void HuffmanTable(std::string& out, uint8_t class_and_id) {
  for (const image::HuffmanTable& table : image::StandardHuffmanTables()) {
    if (table.class_and_id != class_and_id) continue;
    Marker(out, 0xC4);
    Put16(out, 2 + 1 + table.counts.size() + table.symbols.size());
    out += static_cast<char>(class_and_id);
    out.append(table.counts.begin(), table.counts.end());
    out.append(table.symbols.begin(), table.symbols.end());
  }
}

// The headers of a baseline picture with three components: luma, then two chroma components that
// share a table. Type 0 is 4:2:2 and type 1 is 4:2:0.
std::string PictureHeaders(int type, int width, int height, std::string_view tables,
                           uint16_t restart_interval) {
  std::string out;
  Marker(out, 0xD8);
  const size_t table_size = tables.size() / 2;
  const uint8_t precision = table_size == 128 ? 1 : 0;
  for (uint8_t id = 0; id < 2; ++id) {
    Marker(out, 0xDB);
    Put16(out, 2 + 1 + table_size);
    out += static_cast<char>(precision << 4 | id);
    out += tables.substr(id * table_size, table_size);
  }
  if (restart_interval != 0) {
    Marker(out, 0xDD);
    Put16(out, 4);
    Put16(out, restart_interval);
  }
  Marker(out, 0xC0);
  Put16(out, 17);
  out += '\x08';
  Put16(out, height);
  Put16(out, width);
  out += '\x03';
  out += "\x01";
  out += static_cast<char>(type == 0 ? 0x21 : 0x22);
  out += '\x00';
  out += "\x02\x11\x01\x03\x11\x01";
  for (const uint8_t class_and_id : {0x00, 0x10, 0x01, 0x11}) HuffmanTable(out, class_and_id);
  Marker(out, 0xDA);
  Put16(out, 12);
  out += std::string_view("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10);
  return out;
}

}  // namespace

std::string JpegQuantizationTables(int quality) {
  quality = std::clamp(quality, 1, 99);
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::string tables;
  for (const auto* table : {&kLumaQuantizer, &kChromaQuantizer}) {
    for (const uint8_t position : kZigzag) {
      const int value = ((*table)[position] * scale + 50) / 100;
      tables += static_cast<char>(std::clamp(value, 1, 255));
    }
  }
  return tables;
}

Error JpegDepacketizer::Drop(Error error) {
  started_ = false;
  data_.clear();
  return error;
}

Result<std::optional<std::string>> JpegDepacketizer::Push(std::string_view payload, bool marker) {
  if (payload.size() < kMainHeaderSize) return Drop(Error("JPEG payload too short"));
  const uint32_t offset = ByteAt(payload, 1) << 16 | ByteAt(payload, 2) << 8 | ByteAt(payload, 3);
  Header header{.type = ByteAt(payload, 4),
                .quality = ByteAt(payload, 5),
                .width = ByteAt(payload, 6) * 8,
                .height = ByteAt(payload, 7) * 8};
  size_t position = kMainHeaderSize;
  const uint8_t base_type = header.type & 0x3F;
  if (header.type >= 128 || base_type > 1) {
    return Drop(Errorf("unsupported JPEG type {}", header.type));
  }
  if (header.width == 0 || header.height == 0) return Drop(Error("JPEG picture without size"));
  if (header.type >= kFirstRestartType) {
    if (payload.size() < position + kRestartHeaderSize)
      return Drop(Error("JPEG payload too short"));
    header.restart_interval =
        static_cast<uint16_t>(ByteAt(payload, position) << 8 | ByteAt(payload, position + 1));
    position += kRestartHeaderSize;
  }

  if (offset == 0) {
    if (header.quality == 0) return Drop(Error("JPEG quality 0"));
    if (header.quality < kFirstInBandQuality) {
      header.tables = JpegQuantizationTables(header.quality);
    } else {
      if (payload.size() < position + kTableHeaderSize) {
        return Drop(Error("JPEG payload too short"));
      }
      const uint8_t precision = ByteAt(payload, position + 1);
      const size_t length = ByteAt(payload, position + 2) << 8 | ByteAt(payload, position + 3);
      position += kTableHeaderSize;
      if (payload.size() < position + length) return Drop(Error("JPEG tables cut short"));
      const bool cacheable = header.quality != kUncachedQuality;
      std::string& cached = cached_tables_[header.quality - kFirstInBandQuality];
      if (length == 0 && cacheable && !cached.empty()) {
        header.tables = cached;
      } else {
        // Two tables of 64 entries, each of one byte or, where its precision bit says so, two.
        const size_t luma = (precision & 1) != 0 ? 128 : 64;
        const size_t chroma = (precision & 2) != 0 ? 128 : 64;
        if (length < luma + chroma) return Drop(Error("JPEG tables too short"));
        if (luma != chroma) return Drop(Error("JPEG tables of mixed precision"));
        header.tables = std::string(payload.substr(position, luma + chroma));
        if (cacheable) cached = header.tables;
      }
      position += length;
    }
    started_ = true;
    header_ = std::move(header);
    data_.clear();
  } else {
    if (!started_) return Drop(Error("JPEG fragment without its start"));
    if (offset != data_.size()) return Drop(Error("JPEG fragment lost"));
    if (header.type != header_.type || header.width != header_.width ||
        header.height != header_.height) {
      return Drop(Error("JPEG fragment of another picture"));
    }
  }

  const std::string_view data = payload.substr(position);
  if (data_.size() + data.size() > kMaxPicture) return Drop(Error("JPEG picture too large"));
  data_.append(data);
  if (!marker) return std::nullopt;

  std::string picture = PictureHeaders(base_type, header_.width, header_.height, header_.tables,
                                       header_.restart_interval);
  picture += data_;
  if (!picture.ends_with("\xFF\xD9")) picture += "\xFF\xD9";
  started_ = false;
  data_.clear();
  return picture;
}

}  // namespace velmor::rtsp
