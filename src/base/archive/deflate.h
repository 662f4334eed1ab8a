// Deflate compression as streams, bare (RFC 1951) or in the gzip format (RFC 1952).

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

struct z_stream_s;

namespace velmor::archive {

inline constexpr ErrorKind kErrBadGzip{"gzip: invalid data"};

// Compresses at the default level into `target`, which must outlive it.
class DeflateWriter : public Writer {
 public:
  enum class Format { kBare, kGzip };

  DeflateWriter(Writer& target, Format format);
  ~DeflateWriter() override;

  Status Write(std::string_view data) override;

  // Writes what is held back and ends the stream, but not the target.
  Status Close();

 private:
  Status Compress(std::string_view data, int flush);

  Writer& target_;
  std::unique_ptr<z_stream_s> stream_;
};

class GzipWriter : public DeflateWriter {
 public:
  explicit GzipWriter(Writer& target) : DeflateWriter(target, Format::kGzip) {}
};

// Decompresses `source`, which must outlive it: any number of gzip members, with their checksums
// checked. Fails with kErrBadGzip, and with kErrUnexpectedEnd when a member is cut short.
class GzipReader : public Reader {
 public:
  explicit GzipReader(Reader& source);
  ~GzipReader() override;

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  BufferedReader source_;
  std::unique_ptr<z_stream_s> stream_;
  bool inside_member_ = false;
};

}  // namespace velmor::archive
