/*
 * Implements readers and writers over strings, a buffered reader, and helpers that work on whole
 * streams. A read of 0 bytes marks the end, and a read may give less than asked, so the helpers
 * loop until they have enough or meet the end. They differ in what an early end means: ReadFull
 * and ReadExactly fail, while ReadUpTo returns what came.
 */
#include "base/io.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/memory_account.h"

namespace velmor {
namespace {

constexpr size_t kChunkSize = size_t{32} * 1024;

// Reads once, at most `count` bytes, onto the end of `text`.
Result<size_t> Append(Reader& reader, std::string& text, size_t count) {
  const size_t before = text.size();
  text.resize(before + count);
  Result<size_t> added = reader.Read(std::span(text).subspan(before));
  // Cuts off the room that the read did not fill; a failed read leaves the text as it was.
  text.resize(before + added.value_or(0));
  return added;
}

}  // namespace

Result<size_t> ViewReader::Read(std::span<char> buffer) {
  const size_t count = rest_.copy(buffer.data(), buffer.size());
  rest_.remove_prefix(count);
  return count;
}

Result<size_t> StringReader::Read(std::span<char> buffer) {
  const size_t count = data_.copy(buffer.data(), buffer.size(), position_);
  position_ += count;
  return count;
}

Status StringWriter::Write(std::string_view data) {
  // Keeps the first kept_ bytes and drops the rest, still reporting success. With 8 of 10 bytes
  // held, a write of 5 adds 2.
  data_ += data.substr(0, kept_ - std::min(data_.size(), kept_));
  return {};
}

Status HoldingWriter::Write(std::string_view data) {
  if (is_passing_) return target_.Write(data);
  held_ += data;
  if (held_.size() < hold_) return {};
  // Set before the held bytes go out, so later writes go straight to the target even if this one
  // fails.
  is_passing_ = true;
  return Finish();
}

// Sends on output that never reached hold_, so it must be called after the last write. The bytes
// are taken out of held_ first, so a second call does not send them again.
Status HoldingWriter::Finish() {
  if (held_.empty()) return {};
  const std::string held = std::exchange(held_, {});
  return target_.Write(held);
}

Result<size_t> BufferedReader::Read(std::span<char> buffer) {
  // Large reads skip the buffer, but only when it is used up; otherwise they would overtake the
  // bytes still in it.
  if (position_ == buffer_.size() && buffer.size() >= chunk_size_) return source_.Read(buffer);
  const size_t count = TRY(Peek()).copy(buffer.data(), buffer.size());
  Skip(count);
  return count;
}

// Gives all that is buffered, which can be more than `count`, or less once the source has ended.
// Refilling moves the buffer, so an earlier view no longer holds.
Result<std::string_view> BufferedReader::Peek(size_t count) {
  while (buffer_.size() - position_ < count) {
    // Drops what was already consumed, so the buffer does not grow with the length of the stream.
    buffer_.erase(0, std::exchange(position_, 0));
    if (TRY(Append(source_, buffer_, chunk_size_)) == 0) break;
  }
  return std::string_view(buffer_).substr(position_);
}

Result<std::string> BufferedReader::ReadLine(size_t limit) {
  std::string line;
  while (!line.ends_with('\n')) {
    // A line that never ends would otherwise grow past its request's memory unseen.
    TRY(MemoryAccount::CheckCurrent());
    const std::string_view available = TRY(Peek());
    // At the end, the line comes back without a newline; an empty result therefore means that
    // nothing was left.
    if (available.empty()) break;
    // Counts the newline in: "ab\ncd" gives 3. With no newline, find returns the largest size_t,
    // and the minimum makes it all that is available.
    const size_t count = std::min(available.find('\n'), available.size() - 1) + 1;
    // The line never exceeds the limit, so the subtraction cannot wrap.
    if (count > limit - line.size()) return Error(kErrTooLarge, "line too long");
    line += available.substr(0, count);
    Skip(count);
  }
  return line;
}

Result<std::string> ReadAll(Reader& reader, size_t limit) {
  // Most bodies are small. Gathered on the stack first, such a body costs one allocation of its
  // own size, where a string that grew as it read would take two or three and fill them with
  // zeros first.
  std::array<char, 4096> first;
  size_t gathered = 0;
  while (gathered < first.size()) {
    const size_t count = TRY(reader.Read(std::span(first).subspan(gathered)));
    if (count == 0) break;
    gathered += count;
  }
  if (gathered > limit) return kErrTooLarge;
  std::string text(first.data(), gathered);
  // Room left in the array means that the loop met the end.
  if (gathered < first.size()) return text;
  // With full reads the text doubles from 4096 to 32768 bytes, then grows by kChunkSize. The limit
  // is checked after each read, so the text may pass it by one chunk before failing.
  while (TRY(Append(reader, text, std::clamp(text.size(), first.size(), kChunkSize))) > 0) {
    if (text.size() > limit) return kErrTooLarge;
  }
  return text;
}

// `expected` is a hint, with 0 for unknown: a shorter or longer stream is still read to its end,
// within the limit.
Result<std::string> ReadAll(Reader& reader, size_t limit, size_t expected) {
  if (expected == 0) return ReadAll(reader, limit);
  // Comes before the allocation, which takes the full expected size at once.
  if (expected > limit) return kErrTooLarge;
  std::string text(expected, '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    const size_t count = TRY(reader.Read(std::span(text).subspan(filled)));
    if (count == 0) break;
    filled += count;
  }
  text.resize(filled);
  if (filled < expected) return text;
  // The end is seen through a small read of its own, which leaves the text's room as it is.
  std::array<char, 4096> beyond;
  const size_t count = TRY(reader.Read(beyond));
  if (count == 0) return text;
  if (count > limit - text.size()) return kErrTooLarge;
  text.append(beyond.data(), count);
  while (TRY(Append(reader, text, std::clamp(text.size(), beyond.size(), kChunkSize))) > 0) {
    if (text.size() > limit) return kErrTooLarge;
  }
  return text;
}

Status ReadFull(Reader& reader, std::span<char> buffer) {
  for (size_t filled = 0; filled < buffer.size();) {
    const size_t count = TRY(reader.Read(buffer.subspan(filled)));
    // An end before the first byte differs from one partway through, so a caller can tell a
    // finished stream from a cut one.
    if (count == 0) return filled == 0 ? kErrEndOfStream : kErrUnexpectedEnd;
    filled += count;
  }
  return {};
}

Result<std::string> ReadExactly(Reader& reader, size_t count) {
  std::string text;
  while (text.size() < count) {
    // Asks for a chunk at a time, so memory grows with what arrives and not with the count asked
    // for.
    if (TRY(Append(reader, text, std::min(count - text.size(), kChunkSize))) == 0) {
      return text.empty() ? kErrEndOfStream : kErrUnexpectedEnd;
    }
  }
  return text;
}

Result<std::string> ReadUpTo(Reader& reader, size_t count) {
  std::string text;
  while (text.size() < count) {
    if (TRY(Append(reader, text, std::min(count - text.size(), kChunkSize))) == 0) break;
  }
  return text;
}

Result<uint64_t> Copy(Writer& to, Reader& from) {
  std::array<char, kChunkSize> chunk;
  uint64_t total = 0;
  // A count of 0 ends the loop; a failed read or write leaves through TRY, and the total is lost.
  while (const size_t count = TRY(from.Read(chunk))) {
    TRY(to.Write({chunk.data(), count}));
    total += count;
  }
  return total;
}

Result<uint64_t> Discard(Reader& reader) {
  std::array<char, kChunkSize> chunk;
  uint64_t total = 0;
  while (const size_t count = TRY(reader.Read(chunk))) total += count;
  return total;
}

}  // namespace velmor
