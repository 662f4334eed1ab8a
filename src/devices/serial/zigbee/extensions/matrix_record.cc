/*
 * Encodes the matrix's settings as byte strings, each opened by Begin() with the command set and
 * the setting. Brightness and bitmap records then end in a plain sum of their bytes, and arguments
 * out of range are refused before anything is built.
 */
#include "devices/serial/zigbee/extensions/matrix_record.h"

#include "base/bytes.h"
#include "devices/serial/zigbee/extensions/byte_sum.h"

namespace velmor::zigbee {
namespace {

constexpr uint8_t kCommandSet = 0xFE;
enum Setting : uint8_t { kBitmap = 0xEA, kBrightness = 0xFB, kOnOff = 0xFC };

constexpr int kFullBrightness = 254;

constexpr size_t kBitmapSize = size_t{16} * 16 * 3;
constexpr size_t kPieceSize = 64;
// 768 bytes in pieces of 64 make 12, with no remainder.
constexpr uint8_t kPieceCount = kBitmapSize / kPieceSize;

ByteWriter Begin(Setting setting) {
  return ByteWriter(ByteOrder::kBig).Uint8(kCommandSet).Uint8(setting);
}

// The sum is taken before its own byte is appended.
std::string WithChecksum(ByteWriter& record) { return record.Uint8(ByteSum(record.Data())).Take(); }

}  // namespace

std::string MatrixOnOffRecord(bool on) {
  // The one record without a checksum: a colour, white or black, and a fixed tail.
  constexpr std::string_view kTail("\x00\x01\x00", 3);
  return Begin(kOnOff).Bytes(std::string(3, on ? '\xFF' : '\x00')).Bytes(kTail).Take();
}

Result<std::string> MatrixBrightnessRecord(int64_t percent) {
  if (percent < 0 || percent > 100) return Error("brightness should be >= 0 and < 255");

  // The fraction is cut off: 50 percent gives 127, or 0x7F, and 100 gives 254.
  const auto level = static_cast<uint8_t>(static_cast<double>(percent) / 100 * kFullBrightness);
  return WithChecksum(Begin(kBrightness).Zeros(2).Uint8(level));
}

Result<std::vector<std::string>> MatrixBitmapRecords(std::string_view bitmap) {
  if (bitmap.size() != kBitmapSize) return Error("bitmap should be 16x16 with 3 color channels");

  std::vector<std::string> records;
  for (uint8_t index = 0; index < kPieceCount; ++index) {
    const std::string_view piece = bitmap.substr(index * kPieceSize, kPieceSize);
    // The piece's index and the total precede its pixels, so a record is 69 bytes long.
    records.push_back(WithChecksum(Begin(kBitmap).Uint8(index).Uint8(kPieceCount).Bytes(piece)));
  }
  return records;
}

}  // namespace velmor::zigbee
