/*
 * Joins the kept bytes with each new chunk and moves a view along them, asking the protocol at
 * each place what begins there. Whatever is left in the view is kept for the next call, along with
 * whether the stream is in step and which places are settled. Places further on are first only
 * measured, so that a frame is handled once, when it is taken.
 */
#include "devices/serial/port/frame_buffer.h"

#include <algorithm>
#include <utility>

namespace velmor::serial {

void AppendBounded(std::string& buffer, std::string_view chunk, size_t limit) {
  buffer += chunk;
  // With a limit of 4, "abc" followed by "def" leaves "cdef".
  if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
}

FrameBuffer::FrameBuffer(TakeFrame take_frame, size_t limit, LookPast look_past)
    : take_frame_(std::move(take_frame)), limit_(limit), look_past_(look_past) {}

FrameBuffer::Fed FrameBuffer::Feed(std::string_view chunk) {
  buffer_ += chunk;
  settled_.resize(buffer_.size(), false);
  Fed fed;
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const FrameCut cut = take_frame_(rest, Handle::kYes);
    // A frame of size zero would never move the view on, so it is treated as noise.
    if (cut.kind == FrameCut::Kind::kFrame && cut.size > 0) {
      rest.remove_prefix(std::min(cut.size, rest.size()));
      ++fed.frames;
      in_step_ = true;
      continue;
    }
    if (cut.kind == FrameCut::Kind::kPartial) {
      // A partial frame from before this chunk, when the chunk begins with a whole frame, is noise.
      const bool from_before = rest.size() > chunk.size();
      // With frames of '<', a digit n, n bytes and '>', suppose "<9<1e>" was kept after a frame.
      // When "<1f>" arrives, the chunk is itself a frame, so "<9" is dropped as 2 bytes and "<1e>"
      // is taken, then "<1f>".
      const bool suspect = !in_step_ || look_past_ == LookPast::kAlways ||
                           (from_before && IsFrame(rest.substr(rest.size() - chunk.size())));
      if (!suspect) break;

      const auto [start, size] = FrameFurtherOn(rest);
      if (size == 0) break;
      rest.remove_prefix(std::min(start + size, rest.size()));
      fed.dropped += start;
      ++fed.frames;
      in_step_ = true;
      continue;
    }
    rest.remove_prefix(1);
    ++fed.dropped;
    in_step_ = false;
  }

  // Only a protocol that claims a partial frame longer than the limit gets here.
  if (rest.size() > limit_) {
    fed.dropped += rest.size() - limit_;
    rest.remove_prefix(rest.size() - limit_);
    in_step_ = false;
  }
  // `rest` points into `buffer_`, so its offset must be used before the buffer is replaced. Both
  // lose the same front bytes and stay aligned.
  settled_.erase(settled_.begin(), settled_.begin() + (rest.data() - buffer_.data()));
  buffer_ = std::string(rest);
  return fed;
}

bool FrameBuffer::IsFrame(std::string_view bytes) const {
  const FrameCut cut = take_frame_(bytes, Handle::kNo);
  return cut.kind == FrameCut::Kind::kFrame && cut.size > 0;
}

std::pair<size_t, size_t> FrameBuffer::FrameFurtherOn(std::string_view bytes) {
  const size_t base = bytes.data() - buffer_.data();
  for (size_t start = 1; start < bytes.size(); ++start) {
    if (settled_[base + start]) continue;

    const FrameCut cut = take_frame_(bytes.substr(start), Handle::kNo);
    if (cut.kind == FrameCut::Kind::kFrame && cut.size > 0) {
      return {start, take_frame_(bytes.substr(start), Handle::kYes).size};
    }
    // What begins no frame now begins none whatever follows, and is not looked at again.
    if (cut.kind == FrameCut::Kind::kNoFrame) settled_[base + start] = true;
  }
  return {0, 0};
}

}  // namespace velmor::serial
