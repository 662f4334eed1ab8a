#include "services/logs/files/line_reader.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {
namespace {

using Line = std::optional<std::string_view>;

constexpr size_t kChunkSize = 4096;
constexpr size_t kCountingChunkSize = 256 * 1024;

Status CheckLineSize(size_t size) {
  if (size <= kMaxLineSize) return {};
  return Errorf("Line exceeds maximum allowed size of {} bytes", kMaxLineSize);
}

class ForwardsLineReader : public LineReader {
 public:
  explicit ForwardsLineReader(SharedFile file) : file_(std::move(file)) {}

  Result<Line> Next() override {
    if (at_end_) return Line();

    std::string_view line;
    while (!line.ends_with('\n') && !at_end_) {
      const std::string_view buffered = TRY(buffer_.Peek(line.size() + 1));
      const size_t line_feed = buffered.find('\n', line.size());
      at_end_ = buffered.size() == line.size();
      line = line_feed == std::string_view::npos ? buffered : buffered.substr(0, line_feed + 1);
      TRY(CheckLineSize(line.size()));
    }
    if (line.empty()) return Line();

    buffer_.Skip(line.size());
    ++lines_read_;
    return TrimSuffix(line, "\n");
  }

  Result<uint32_t> LineNumber() override { return lines_read_; }

 private:
  SharedFile file_;
  BufferedReader buffer_{file_, kChunkSize};
};

class ReverseLineReader : public LineReader {
 public:
  explicit ReverseLineReader(SharedFile file)
      : file_(std::move(file)), size_(file_.Info().size), loaded_from_(size_) {}

  Result<Line> Next() override {
    while (!at_end_) {
      const size_t line_feed = unread_.rfind('\n');
      const bool found = line_feed != std::string_view::npos;
      const std::string_view line = found ? unread_.substr(line_feed + 1) : unread_;
      TRY(CheckLineSize(line.size()));

      if (!found && loaded_from_ > 0) {
        if (TRY(LoadPrecedingChunk())) continue;
        // The file has shrunk since it was opened, so what lay before is gone: the pass ends, as
        // at the start of the file, without the tail of a line whose beginning cannot be read.
        unread_ = {};
        at_end_ = true;
        break;
      }
      unread_ = unread_.substr(0, found ? line_feed : 0);
      at_end_ = !found;
      if (!line.empty()) {
        ++lines_read_;
        return line;
      }
    }
    return Line();
  }

  // A file that has shrunk meanwhile may hold fewer line feeds than lines have been given.
  Result<uint32_t> LineNumber() override {
    if (!line_feeds_) line_feeds_ = TRY(CountNewLines());
    return std::max(*line_feeds_ + 1, lines_read_) - lines_read_;
  }

 private:
  // Gives how many of `bytes` the file holds at `offset`: fewer when it has shrunk since it was
  // opened.
  Result<size_t> ReadAt(uint64_t offset, std::span<char> bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
      const size_t count = TRY(file_.ReadAt(offset + filled, bytes.subspan(filled)));
      if (count == 0) break;
      filled += count;
    }
    return filled;
  }

  // Puts the chunk before what is unread, which is the tail of a line. False when the file no
  // longer holds the whole chunk.
  Result<bool> LoadPrecedingChunk() {
    const size_t chunk_size = std::min<uint64_t>(kChunkSize, loaded_from_);
    loaded_from_ -= chunk_size;
    buffer_.resize(unread_.size());
    buffer_.insert(0, chunk_size, '\0');
    unread_ = buffer_;
    return TRY(ReadAt(loaded_from_, std::span(buffer_).first(chunk_size))) == chunk_size;
  }

  Result<uint32_t> CountNewLines() {
    uint32_t count = 0;
    std::string chunk;
    for (uint64_t offset = 0; offset < size_; offset += chunk.size()) {
      chunk.resize(std::min<uint64_t>(kCountingChunkSize, size_ - offset));
      const size_t read = TRY(ReadAt(offset, chunk));
      count +=
          static_cast<uint32_t>(std::ranges::count(std::string_view(chunk).substr(0, read), '\n'));
      if (read < chunk.size()) break;
    }
    return count;
  }

  SharedFile file_;
  const uint64_t size_;
  uint64_t loaded_from_;  // The offset in the file at which the buffer begins.
  std::string buffer_;
  std::string_view unread_;  // The front of the buffer.
  std::optional<uint32_t> line_feeds_;
};

}  // namespace

Result<std::unique_ptr<LineReader>> LineReader::Open(const std::string& path, Order order) {
  // The log folder may be shared with the managers' containers: a pipe or a link there is no log.
  SharedFile file = TRY(SharedFile::Open(FolderName(path), BaseName(path), kAnyFileSize));
  if (order == Order::kAsc) return std::make_unique<ForwardsLineReader>(std::move(file));
  return std::make_unique<ReverseLineReader>(std::move(file));
}

Status LineReader::SkipLines(uint32_t count) {
  for (; count > 0 && !at_end_; --count) TRY(Next());
  return {};
}

}  // namespace velmor::logs
