/*
 * Wraps zlib's push and pull interfaces as a Writer that compresses and a Reader that
 * decompresses. Written data goes through Compress(), which passes each filled part of a stack
 * buffer to the target; Close() must come last, since zlib holds data back until then. Reading
 * peeks at buffered input, inflates straight into the caller's buffer and skips only what zlib
 * consumed.
 */
#include "base/archive/deflate.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "base/memory_account.h"

namespace velmor::archive {
namespace {

// zlib reads the format from the sign and size of this number: with MAX_WBITS at 15, -15 means no
// header or checksum, and 31 means a gzip wrapper.
constexpr int kBareWindow = -MAX_WBITS;
constexpr int kGzipWindow = MAX_WBITS + 16;
constexpr int kDefaultMemoryLevel = 8;
constexpr size_t kOutputChunk = 16384;
constexpr size_t kLargestPiece = size_t{1} << 30;  // zlib counts in 32 bits.

void SetInput(z_stream& stream, std::string_view input) {
  stream.next_in = reinterpret_cast<const Bytef*>(input.data());
  stream.avail_in = input.size();
}

void SetOutput(z_stream& stream, std::span<char> output) {
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = output.size();
}

// A stream's state is charged to the memory account of the request that makes it.
std::unique_ptr<z_stream> ChargedStream() {
  // It stays on the heap because zlib's state points back at it, so its address must not change.
  // make_unique zeroes the fields that zlib reads at initialization.
  auto stream = std::make_unique<z_stream>();
  stream->zalloc = [](voidpf, uInt items, uInt size) -> voidpf {
    return ChargedCalloc(items, size);
  };
  stream->zfree = [](voidpf, voidpf block) { ChargedFree(block); };
  return stream;
}

}  // namespace

DeflateWriter::DeflateWriter(Writer& target, Format format)
    : target_(target), stream_(ChargedStream()) {
  if (deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                   format == Format::kGzip ? kGzipWindow : kBareWindow, kDefaultMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
}

// Frees the state without flushing: unless Close() ran, the end of the stream is lost.
DeflateWriter::~DeflateWriter() { deflateEnd(stream_.get()); }

Status DeflateWriter::Write(std::string_view data) {
  // A write of 2.5 GiB becomes pieces of 1, 1 and 0.5 GiB; an empty one never reaches zlib.
  for (size_t start = 0; start < data.size(); start += kLargestPiece) {
    TRY(Compress(data.substr(start, kLargestPiece), Z_NO_FLUSH));
  }
  return {};
}

Status DeflateWriter::Close() { return Compress({}, Z_FINISH); }

Status DeflateWriter::Compress(std::string_view data, int flush) {
  SetInput(*stream_, data);
  std::array<char, kOutputChunk> output;
  do {
    SetOutput(*stream_, output);
    if (deflate(stream_.get(), flush) == Z_STREAM_ERROR) return Error("deflate: stream is closed");
    const size_t count = output.size() - stream_->avail_out;
    if (count > 0) TRY(target_.Write({output.data(), count}));
  } while (stream_->avail_out == 0);
  return {};
}

GzipReader::GzipReader(Reader& source) : source_(source), stream_(ChargedStream()) {
  if (inflateInit2(stream_.get(), kGzipWindow) != Z_OK) throw std::bad_alloc();
}

GzipReader::~GzipReader() { inflateEnd(stream_.get()); }

Result<size_t> GzipReader::Read(std::span<char> buffer) {
  buffer = buffer.first(std::min(buffer.size(), kLargestPiece));
  SetOutput(*stream_, buffer);
  // One round may yield nothing, as when it only consumes a header, and returning 0 then would
  // look like the end.
  while (!buffer.empty() && stream_->avail_out == buffer.size()) {
    const std::string_view input = TRY(source_.Peek());
    // Input may end only between members. Inside one, inflate still runs, to give output it holds
    // or report Z_BUF_ERROR.
    if (input.empty() && !inside_member_) break;

    SetInput(*stream_, input);
    const int code = inflate(stream_.get(), Z_NO_FLUSH);
    // What follows a finished member stays in the source for the next.
    source_.Skip(input.size() - stream_->avail_in);

    inside_member_ = code != Z_STREAM_END;
    if (code == Z_STREAM_END) {
      inflateReset(stream_.get());
    } else if (code == Z_BUF_ERROR) {
      return kErrUnexpectedEnd;
    } else if (code != Z_OK) {
      return Errorf(kErrBadGzip, "gzip: {}", stream_->msg != nullptr ? stream_->msg : zError(code));
    }
  }
  return buffer.size() - stream_->avail_out;
}

}  // namespace velmor::archive
