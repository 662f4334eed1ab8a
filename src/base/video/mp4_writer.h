// Writing H.264 and H.265 (and AAC) samples into an MP4 file (ISO base media file format).
//
//   video::Mp4Writer writer = TRY(video::Mp4Writer::Open(std::move(file)));
//   TRY(writer.WriteHeader({{.codec = video::Mp4Codec::kH264, .width = 1280, ...}}));
//   TRY(writer.WriteUnit(0, true, 40ms, 1ms, unit));  // For each unit, in order of arrival.
//   TRY(writer.Finish());

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/file.h"
#include "base/io.h"
#include "base/result.h"

namespace velmor::video {

// What a file may hold: the muxer keeps an index entry of some 60 bytes for every sample until
// Finish(), so the count bounds the memory of a recording whatever its source sends. Half a
// million samples is over two hours at 60 pictures a second.
inline constexpr size_t kMaxMp4Samples = 512 * 1024;
// Far above any picture that a camera encodes, and far below what memory and the muxer take.
inline constexpr size_t kMaxMp4SampleSize = 16 * 1024 * 1024;

// WriteUnit() on a file that holds kMaxMp4Samples samples already; Finish() still gives a whole
// file of those.
inline constexpr ErrorKind kErrMp4Full{"the MP4 file holds as many samples as it may"};

enum class Mp4Codec { kH264, kH265, kAac };

struct Mp4Track {
  Mp4Codec codec = Mp4Codec::kH264;
  int width = 0;
  int height = 0;
  // The parameter sets of a video track (each without start code, H.265's VPS first), or the
  // audio specific configuration of AAC.
  std::vector<std::string> parameter_sets;
  int sample_rate = 0;
  int channels = 0;
};

// One thread at a time. Dropping a writer without Finish() leaves a file that players cannot read.
class Mp4Writer {
 public:
  // Writes through a buffer of 64 KiB to `file`, which must be open for reading and writing, and
  // charges it to the disk's room (base/disk_room.h): a write past the room fails with
  // kErrInsufficientStorage, here, in WriteUnit() or in Finish(), and leaves a file that players
  // cannot read.
  static Result<Mp4Writer> Open(File file);

  Mp4Writer(Mp4Writer&&) noexcept;
  Mp4Writer& operator=(Mp4Writer&&) noexcept;
  ~Mp4Writer();

  // One track for each entry, numbered in order.
  Status WriteHeader(const std::vector<Mp4Track>& tracks);
  bool HasHeader() const;

  // Adds a video NAL unit with its 4-byte big-endian length in front, or an audio frame. Units of
  // one track at the same `time` make one sample. Fails on a track that does not exist, a unit
  // without its length, and a time before the track's previous one. A unit that takes its sample
  // past kMaxMp4SampleSize fails with kErrTooLarge and drops that sample whole (its other units
  // too); a new sample past kMaxMp4Samples fails with kErrMp4Full.
  Status WriteUnit(int track, bool key_frame, Duration time, Duration composition_offset,
                   std::string_view data);

  // Writes the last samples and the index, and closes the file.
  Status Finish();

 private:
  struct State;

  explicit Mp4Writer(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace velmor::video
