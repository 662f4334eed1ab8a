// Writing Motion JPEG into an AVI (RIFF) file: one video stream, one "00dc" chunk for each frame as
// it comes, and an "idx1" index at the end. The index grows in a side file (the path with ".idx_"
// appended) while recording, so memory stays flat however long the file gets.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"

namespace velmor::video {

inline constexpr ErrorKind kErrVideoFileTooLarge{"video file too large"};

// Where a file must end, so that its 32-bit sizes stay true.
inline constexpr uint64_t kMaxAviFileSize = 4'200'000'000;

struct AviFormat {
  int width = 0;
  int height = 0;
  int frame_rate = 30;  // Frames per second, at least 1.
  uint64_t size_limit = kMaxAviFileSize;
};

// One thread at a time. A writer that is dropped without Close() removes its side file and leaves
// the AVI file without index.
class AviWriter {
 public:
  // Creates (or empties) the file and its side file. The file is charged to the disk's room.
  static Result<AviWriter> Create(const std::string& path, const AviFormat& format);

  AviWriter(AviWriter&&) noexcept = default;
  AviWriter& operator=(AviWriter&&) noexcept = default;
  ~AviWriter();

  // Appends one JPEG picture. Fails with kErrVideoFileTooLarge when the file would pass
  // kMaxAviFileSize, with kErrInsufficientStorage when the disk's room (base/disk_room.h) would
  // not hold it and what Close() writes, and with the file's error; a failed frame leaves the
  // file as it was.
  Status AddFrame(std::string_view jpeg);

  // Writes the index and the counts, closes the file and removes the side file.
  Status Close();

  uint32_t FrameCount() const { return frames_; }
  const std::string& Path() const { return path_; }

 private:
  AviWriter(std::string path, File file, File index, const AviFormat& format)
      : path_(std::move(path)), file_(std::move(file)), index_(std::move(index)), format_(format) {}

  Status WriteHeader();
  Status FlushIndex();
  Status Patch(uint64_t offset, uint32_t value);

  std::string path_;
  File file_;
  File index_;
  AviFormat format_;
  uint64_t size_ = 0;         // Bytes written to the file so far.
  uint64_t movi_offset_ = 0;  // Where the "movi" list's type stands.
  uint32_t frames_ = 0;
  uint32_t largest_frame_ = 0;
  std::string pending_index_;  // Entries not yet in the side file.
  bool closed_ = false;
};

}  // namespace velmor::video
