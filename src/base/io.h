// Streams of bytes. Files, sockets, HTTP bodies, archives and converters all meet through these two
// interfaces. Bytes in memory are std::string and std::string_view throughout the project.
//
// A stream that can block is given its Context when it is made, so that code which only transforms
// bytes need not know about cancellation. One thread at a time may use a Reader or a Writer.

#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrEndOfStream{"EOF"};
inline constexpr ErrorKind kErrUnexpectedEnd{"unexpected EOF"};
inline constexpr ErrorKind kErrTooLarge{"too large"};

class Reader {
 public:
  virtual ~Reader() = default;

  // Waits for at least one byte and gives the number read into `buffer`; 0 is the end.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;

  // Writes all of `data`, or fails.
  virtual Status Write(std::string_view data) = 0;
};

// Reads from bytes that another holds, which must outlive it.
class ViewReader : public Reader {
 public:
  explicit ViewReader(std::string_view data) : rest_(data) {}

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  std::string_view rest_;
};

// Reads from a text that it owns.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  std::string data_;
  size_t position_ = 0;
};

// Collects what is written, or its first `kept` bytes, dropping the rest: for what a child tells
// beside its work, which must not fill the memory however long it goes on.
class StringWriter : public Writer {
 public:
  StringWriter() = default;
  explicit StringWriter(size_t kept) : kept_(kept) {}

  Status Write(std::string_view data) override;

  const std::string& Text() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  size_t kept_ = std::numeric_limits<size_t>::max();
  std::string data_;
};

// Passes what is written on to `target` once `hold` bytes have gathered, and the rest at Finish().
// A streamed reply that fails within its first `hold` bytes has then sent nothing, and can still
// be answered with an error. `target` must outlive it.
class HoldingWriter : public Writer {
 public:
  HoldingWriter(Writer& target, size_t hold) : target_(target), hold_(hold) {}

  Status Write(std::string_view data) override;

  // Passes on what is held. Fails as `target` does.
  Status Finish();

 private:
  Writer& target_;
  size_t hold_;
  std::string held_;
  bool is_passing_ = false;
};

// Makes small reads cheap and allows looking ahead. `source` must outlive it.
class BufferedReader : public Reader {
 public:
  explicit BufferedReader(Reader& source, size_t chunk_size = 8192)
      : source_(source), chunk_size_(chunk_size) {}

  Result<size_t> Read(std::span<char> buffer) override;

  // Gives everything buffered, reading until that is at least `count` bytes or the stream has
  // ended. The view lasts until the next call of any method but Skip().
  Result<std::string_view> Peek(size_t count = 1);

  // Drops `count` bytes of what Peek() gave.
  void Skip(size_t count) { position_ += count; }

  // Reads up to and including the next line feed; the last line may lack it, and an empty text is
  // the end. Fails with kErrTooLarge when the line is longer than `limit`.
  Result<std::string> ReadLine(size_t limit = std::numeric_limits<size_t>::max());

 private:
  Reader& source_;
  size_t chunk_size_;
  std::string buffer_;
  size_t position_ = 0;
};

// Reads to the end. Fails with kErrTooLarge when there is more than `limit`.
Result<std::string> ReadAll(Reader& reader, size_t limit = std::numeric_limits<size_t>::max());

// As ReadAll(), for a stream whose length is known beforehand, such as a regular file's size: room
// is made for `expected` bytes at once, so that the text costs its own size and not the up to three
// times it that a text growing as it reads takes. What arrives beyond, as from a file that grows
// meanwhile, is read as ReadAll() reads it.
Result<std::string> ReadAll(Reader& reader, size_t limit, size_t expected);

// Fills `buffer`. Fails with kErrEndOfStream when the stream ends before the first byte, and with
// kErrUnexpectedEnd when it ends later.
Status ReadFull(Reader& reader, std::span<char> buffer);

// Reads `count` bytes, failing as ReadFull() does. Memory grows only as bytes arrive, so `count`
// may be a length that a peer has declared.
Result<std::string> ReadExactly(Reader& reader, size_t count);

// Reads until there are `count` bytes or the stream ends; fewer mean that it has ended.
Result<std::string> ReadUpTo(Reader& reader, size_t count);

// Copies to the end of `from`, and gives the number of bytes.
Result<uint64_t> Copy(Writer& to, Reader& from);

// Reads to the end and keeps nothing, as for a body that only has to be taken off its connection.
// Gives the number of bytes.
Result<uint64_t> Discard(Reader& reader);

}  // namespace velmor
