// Cuts the bytes that a port delivers into frames. A byte that begins no frame is dropped, and the
// search goes on at the next one, so that line noise or a damaged frame costs only its own bytes
// and the frames behind it are read as they come, whatever the reads that carry them.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::serial {

// Appends `chunk` to `buffer`, and drops the oldest bytes beyond `limit`.
void AppendBounded(std::string& buffer, std::string_view chunk, size_t limit);

// What a protocol finds at the start of the bytes that it is shown.
struct FrameCut {
  enum class Kind { kFrame, kPartial, kNoFrame };

  // A whole and sound frame of `size` bytes, which has been handled.
  static FrameCut Frame(size_t size) { return {Kind::kFrame, size}; }
  // What has come so far may begin a frame whose rest is still to come.
  static FrameCut Partial() { return {Kind::kPartial, 0}; }
  // No frame begins here.
  static FrameCut NoFrame() { return {Kind::kNoFrame, 0}; }

  Kind kind;
  size_t size;
};

// Used by the port's read loop alone.
class FrameBuffer {
 public:
  // Whether a whole frame that is found is to be handled, or only measured.
  enum class Handle { kYes, kNo };

  // Handles the frame at the start of `bytes`, if there is a whole one and `handle` says so. It
  // must not claim as partial a frame longer than the buffer's limit.
  using TakeFrame = std::function<FrameCut(std::string_view bytes, Handle handle)>;

  // When a whole frame further on shows a partial frame to be noise. A protocol whose frames are
  // checksummed strongly enough that one is unlikely to be found inside another may have it
  // always, so that a header that lies about its length holds up nothing.
  enum class LookPast { kAfterNoise, kAlways };

  // At most `limit` bytes are kept from one delivery to the next.
  FrameBuffer(TakeFrame take_frame, size_t limit, LookPast look_past = LookPast::kAfterNoise);

  struct Fed {
    size_t frames = 0;
    size_t dropped = 0;  // Bytes that began no frame.
  };

  // Takes the frames of the kept bytes followed by `chunk`, and keeps a partial frame at the end.
  // A partial frame that follows a frame is waited for, until its own bytes show what it is, or
  // until a chunk that begins with a whole frame shows that it was noise; one that follows noise,
  // or the opening of the port, gives way to any whole frame further on.
  Fed Feed(std::string_view chunk);

  std::string_view Kept() const { return buffer_; }

 private:
  bool IsFrame(std::string_view bytes) const;

  // Where the first whole frame after the start of `bytes` begins, which has been handled, and its
  // size; {0, 0} when there is none.
  std::pair<size_t, size_t> FrameFurtherOn(std::string_view bytes);

  TakeFrame take_frame_;
  size_t limit_;
  LookPast look_past_;
  bool in_step_ = false;  // Whether the last bytes taken were a frame.
  std::string buffer_;
  // For each kept byte, whether it is known to begin no frame: a partial frame that is kept is
  // looked past again at each delivery, and a place is checked whole only once.
  std::vector<bool> settled_;
};

}  // namespace velmor::serial
