// HTTP/1.1 messages as they travel: reading one from a stream, and framing a body in chunks. For
// the server and the reverse proxy.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "net/http/headers.h"

namespace velmor::http {

inline constexpr ErrorKind kErrMalformedMessage{"malformed HTTP message"};

// The length of the body that `headers` declare, if they declare one. Fails with
// kErrMalformedMessage when two readers could find the body's end in different places: lengths that
// differ, a length that is no plain decimal number, or a length beside a transfer coding, which one
// reader would follow and another not. The same length given twice is one length.
Result<std::optional<uint64_t>> DeclaredLength(const Headers& headers);

struct MessageHead {
  std::string method;  // Of a request.
  std::string target;
  int status = 0;  // Of a reply.
  Headers headers;
  bool is_http_1_0 = false;
  bool keep_alive = false;  // The sender is ready for another message on this connection.
};

// Reads one message: its head, and then, as a Reader, its body. It takes nothing from `input`,
// which must outlive it, beyond the message's end.
class MessageReader : public Reader {
 public:
  enum Kind { kRequest, kReply, kReplyToHead };

  MessageReader(BufferedReader& input, Kind kind);
  ~MessageReader() override;

  // Fails with kErrTooLarge, kErrMalformedMessage, kErrUnexpectedEnd or the error of the input.
  Result<MessageHead> ReadHead(size_t size_limit);

  Result<size_t> Read(std::span<char> buffer) override;

  // The declared length of the body.
  std::optional<uint64_t> Length() const { return length_; }

  // Whether all of the message has been read.
  bool Finished() const { return framing_ == Framing::kFinished; }

 private:
  enum class Framing { kCounted, kChunked, kUntilClose, kFinished };

  class Parser;
  template <bool kIsRequest>
  class ParserOf;

  Result<size_t> Advance(size_t size_limit);
  Result<size_t> ReadCounted(std::span<char> buffer);
  Result<size_t> ReadChunked(std::span<char> buffer);

  BufferedReader& input_;
  std::unique_ptr<Parser> parser_;
  Framing framing_ = Framing::kUntilClose;
  std::optional<uint64_t> length_;
  uint64_t remaining_ = 0;
};

inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Appends `data` as one chunk, or nothing when it is empty.
void AppendChunk(std::string& wire, std::string_view data);

}  // namespace velmor::http
