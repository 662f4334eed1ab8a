#include "base/video/avi_writer.h"

#include <fcntl.h>

#include <array>
#include <utility>

#include "base/bytes.h"
#include "base/time.h"
#include "base/time_layout.h"

namespace velmor::video {
namespace {

constexpr uint32_t kHasIndex = 0x10;  // AVIF_HASINDEX
constexpr uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr size_t kIndexEntrySize = 16;
constexpr size_t kIndexFlushSize = 64 * kIndexEntrySize;
// The counts and sizes that Close() writes into the header: six numbers of four bytes.
constexpr size_t kClosingPatchesSize = 6 * 4;
constexpr std::string_view kSoftwareName = "Velmor Hub video recorder";

// Offsets of the fields that Close() fills in, in the header that WriteHeader() writes.
constexpr uint64_t kRiffSizeOffset = 4;
constexpr uint64_t kTotalFramesOffset = 48;
constexpr uint64_t kSuggestedBufferOffset = 60;
constexpr uint64_t kStreamBufferOffset = 144;
constexpr uint64_t kStreamLengthOffset = 140;

void Put16(std::string& out, uint16_t value) {
  out += ByteWriter(ByteOrder::kLittle).Uint16(value).Data();
}

void Put32(std::string& out, uint32_t value) {
  out += ByteWriter(ByteOrder::kLittle).Uint32(value).Data();
}

std::string Chunk(std::string_view id, std::string_view body) {
  std::string chunk(id);
  Put32(chunk, static_cast<uint32_t>(body.size()));
  chunk += body;
  if (body.size() % 2 == 1) chunk += '\0';
  return chunk;
}

std::string List(std::string_view type, std::string_view body) {
  return Chunk("LIST", std::string(type) + std::string(body));
}

// Names the writer and the local time of the recording's start, as players show it.
std::string StreamName() {
  return fmt::format("{} {}", kSoftwareName,
                     FormatTime(Time::Now().Local(), "2006-01-02 15:04:05 MST"));
}

}  // namespace

Result<AviWriter> AviWriter::Create(const std::string& path, const AviFormat& format) {
  if (format.width <= 0 || format.height <= 0 || format.width > 65535 || format.height > 65535 ||
      format.frame_rate < 1 || format.size_limit > kMaxAviFileSize) {
    return Errorf("bad video format {}x{} at {} frames per second", format.width, format.height,
                  format.frame_rate);
  }
  File file = TRY(File::Create(path));
  // A recording can run for hours: it takes its room from the disk's account, as downloads do,
  // and so ends where the disk keeps room for the hub's own data.
  if (const Status charged = file.ChargeToDisk(); !charged) {
    (void)Remove(path);
    return charged.error();
  }
  Result<File> index = File::OpenWith(path + ".idx_", O_RDWR | O_CREAT | O_TRUNC);
  if (!index) {
    (void)Remove(path);
    return index.error();
  }
  AviWriter writer(path, std::move(file), std::move(*index), format);
  if (const Status written = writer.WriteHeader(); !written) {
    (void)Remove(path);  // Else a recording that finds no room leaves an empty file each time.
    return written.error();
  }
  return writer;
}

AviWriter::~AviWriter() {
  if (!closed_ && !path_.empty()) (void)Remove(path_ + ".idx_");
}

Status AviWriter::WriteHeader() {
  const uint32_t width = format_.width;
  const uint32_t height = format_.height;
  const uint32_t rate = format_.frame_rate;

  std::string main;
  Put32(main, 1'000'000 / rate);  // Microseconds per frame.
  Put32(main, 0);                 // Maximum bytes per second.
  Put32(main, 0);                 // Padding granularity.
  Put32(main, kHasIndex);
  Put32(main, 0);  // Total frames, at close.
  Put32(main, 0);  // Initial frames.
  Put32(main, 1);  // Streams.
  Put32(main, 0);  // Suggested buffer size, at close.
  Put32(main, width);
  Put32(main, height);
  main.append(16, '\0');

  std::string stream = "vidsMJPG";
  Put32(stream, 0);  // Flags.
  Put16(stream, 0);  // Priority.
  Put16(stream, 0);  // Language.
  Put32(stream, 0);  // Initial frames.
  Put32(stream, 1);  // Scale.
  Put32(stream, rate);
  Put32(stream, 0);           // Start.
  Put32(stream, 0);           // Length, at close.
  Put32(stream, 0);           // Suggested buffer size, at close.
  Put32(stream, 0xFFFFFFFF);  // Quality: the default.
  Put32(stream, 0);           // Sample size: frames vary.
  Put16(stream, 0);
  Put16(stream, 0);
  Put16(stream, static_cast<uint16_t>(width));
  Put16(stream, static_cast<uint16_t>(height));

  std::string bitmap;
  Put32(bitmap, 40);
  Put32(bitmap, width);
  Put32(bitmap, height);
  Put16(bitmap, 1);   // Planes.
  Put16(bitmap, 24);  // Bits per pixel.
  bitmap += "MJPG";
  Put32(bitmap, width * height * 3);
  bitmap.append(16, '\0');

  std::string name = StreamName();
  name += '\0';

  const std::string header_list = List(
      "hdrl", Chunk("avih", main) + List("strl", Chunk("strh", stream) + Chunk("strf", bitmap) +
                                                     Chunk("strn", name)));
  std::string header = "RIFF";
  Put32(header, 0);  // The file's size, at close.
  header += "AVI ";
  header += header_list;
  header += "LIST";
  Put32(header, 0);  // The size of the frames' list, at close.
  movi_offset_ = header.size();
  header += "movi";
  TRY(file_.Write(header));
  size_ = header.size();
  return {};
}

Status AviWriter::AddFrame(std::string_view jpeg) {
  if (closed_) return Error("the video file is closed");
  const uint64_t padded = jpeg.size() + jpeg.size() % 2;
  const uint64_t index_size = uint64_t{kIndexEntrySize} * (frames_ + 1) + 8;
  if (size_ + 8 + padded + index_size > format_.size_limit) return kErrVideoFileTooLarge;
  // The frame, and the index and counts that Close() writes after it, so that a full disk still
  // leaves a file that closes whole.
  TRY(file_.ReserveAhead(8 + padded + index_size + kClosingPatchesSize));

  std::string head = "00dc";
  Put32(head, static_cast<uint32_t>(jpeg.size()));
  Status written = file_.Write(head);
  if (written) written = file_.Write(jpeg);
  if (written && jpeg.size() % 2 == 1) written = file_.Write(std::string_view("\0", 1));
  if (!written) {
    // A frame half written would put every later chunk out of step.
    (void)file_.Truncate(size_);
    (void)file_.Seek(size_);
    return written.error();
  }

  std::string entry = "00dc";
  Put32(entry, kKeyFrame);
  Put32(entry, static_cast<uint32_t>(size_ - movi_offset_));
  Put32(entry, static_cast<uint32_t>(jpeg.size()));
  pending_index_ += entry;
  size_ += 8 + padded;
  ++frames_;
  largest_frame_ = std::max(largest_frame_, static_cast<uint32_t>(jpeg.size()));
  if (pending_index_.size() >= kIndexFlushSize) TRY(FlushIndex());
  return {};
}

Status AviWriter::FlushIndex() {
  TRY(index_.Write(pending_index_));
  pending_index_.clear();
  return {};
}

Status AviWriter::Patch(uint64_t offset, uint32_t value) {
  TRY(file_.Seek(offset));
  std::string bytes;
  Put32(bytes, value);
  return file_.Write(bytes);
}

Status AviWriter::Close() {
  if (closed_) return {};
  closed_ = true;
  const std::string index_path = path_ + ".idx_";
  const auto finish = [&]() -> Status {
    TRY(FlushIndex());
    const uint64_t movi_end = size_;
    std::string head = "idx1";
    Put32(head, frames_ * static_cast<uint32_t>(kIndexEntrySize));
    TRY(file_.Write(head));
    TRY(index_.Seek(0));
    TRY(Copy(file_, index_));
    const uint64_t total = movi_end + 8 + uint64_t{frames_} * kIndexEntrySize;
    TRY(Patch(kRiffSizeOffset, static_cast<uint32_t>(total - 8)));
    TRY(Patch(movi_offset_ - 4, static_cast<uint32_t>(movi_end - movi_offset_)));
    TRY(Patch(kTotalFramesOffset, frames_));
    TRY(Patch(kSuggestedBufferOffset, largest_frame_));
    TRY(Patch(kStreamLengthOffset, frames_));
    TRY(Patch(kStreamBufferOffset, largest_frame_));
    return file_.Close();
  };
  const Status finished = finish();
  (void)index_.Close();
  (void)Remove(index_path);
  return finished;
}

}  // namespace velmor::video
