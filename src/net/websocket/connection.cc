/*
 * Carries a plain byte stream over WebSocket frames. Open sends the HTTP upgrade and checks the
 * reply; from then on Read strips the heads from the server's frames and Send wraps data in masked
 * ones. Everything received, the handshake reply included, passes through input_, and unread_
 * tells whether it stands inside a payload or at a frame's head. Pongs are sent from within Read,
 * so they take turns with Send through send_turn_.
 */
#include "net/websocket/connection.h"

#include <algorithm>
#include <limits>

#include "base/bytes.h"
#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/random.h"
#include "net/http/status.h"
#include "net/http/wire.h"

namespace velmor::websocket {
namespace {

constexpr std::string_view kAcceptSuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kKeySize = 16;
constexpr size_t kMaxHeadSize = 64 * 1024;

constexpr uint8_t kFinalBit = 0x80;
constexpr uint8_t kMaskBit = 0x80;
constexpr size_t kMaskSize = 4;
constexpr uint8_t kMaxShortLength = 125;
constexpr uint8_t kLengthInTwoBytes = 126;
constexpr uint8_t kLengthInEightBytes = 127;
constexpr Duration kPongTimeout = 10s;

// The next `count` bytes, which stay in `input`.
Result<std::string_view> PeekExactly(BufferedReader& input, size_t count) {
  const std::string_view bytes = TRY(input.Peek(count));
  if (bytes.size() < count) return bytes.empty() ? kErrEndOfStream : kErrUnexpectedEnd;
  return bytes.substr(0, count);
}

struct FrameHead {
  uint8_t type = 0;  // The opcode with the reserved bits.
  uint64_t length = 0;
  size_t size = 2;
};

// Consumes nothing, so a read cancelled here can start again at the same head.
Result<FrameHead> PeekHead(BufferedReader& input) {
  FrameHead head;
  const std::string_view start = TRY(PeekExactly(input, head.size));
  if ((ByteAt(start, 1) & kMaskBit) != 0) return Error("websocket: masked frame from the server");
  head.type = ByteAt(start, 0) & ~kFinalBit;
  head.length = ByteAt(start, 1);
  if (head.length <= kMaxShortLength) return head;

  // For 80 7E 00 01 the short length is 126, so two more bytes are peeked, giving length 1 and
  // size 4.
  const size_t length_size = head.length == kLengthInTwoBytes ? 2 : 8;
  const std::string_view whole = TRY(PeekExactly(input, head.size + length_size));
  head.length = ByteReader(whole.substr(head.size), ByteOrder::kBig).Uint(length_size);
  head.size = whole.size();
  return head;
}

// Lengths of 125, 126 and 65536 begin with FD, FE and FF, followed by zero, two and eight bytes of
// length.
void WriteMaskedLength(ByteWriter& frame, size_t length) {
  if (length <= kMaxShortLength) {
    frame.Uint8(static_cast<uint8_t>(kMaskBit | length));
  } else if (length <= std::numeric_limits<uint16_t>::max()) {
    frame.Uint8(kMaskBit | kLengthInTwoBytes).Uint(length, 2);
  } else {
    frame.Uint8(kMaskBit | kLengthInEightBytes).Uint64(length);
  }
}

}  // namespace

enum class Connection::Opcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

Result<std::unique_ptr<Connection>> Connection::Open(net::Stream& stream, const net::Url& url,
                                                     std::string_view sub_protocol) {
  const std::string key = EncodeBase64(RandomBytes(kKeySize));
  const http::Headers headers{{"Host", url.host},
                              {"Upgrade", "websocket"},
                              {"Connection", "Upgrade"},
                              {"Sec-WebSocket-Key", key},
                              {"Sec-WebSocket-Version", "13"},
                              {"Sec-WebSocket-Protocol", std::string(sub_protocol)}};
  std::string request = fmt::format("GET {} HTTP/1.1\r\n", url.Target());
  headers.AppendTo(request);
  TRY(stream.Write(request + "\r\n"));

  // Made before the reply is read, so that frames arriving right behind the reply stay in the same
  // input_ buffer.
  auto connection = std::make_unique<Connection>(stream);
  http::MessageReader reader(connection->input_, http::MessageReader::kReply);
  const http::MessageHead reply = TRY(reader.ReadHead(kMaxHeadSize), "websocket: bad handshake");
  if (reply.status != http::kSwitchingProtocols) {
    return Errorf("websocket: bad handshake: status {}", reply.status);
  }

  // The hash covers the key's Base64 text as sent, not the 16 bytes behind it.
  const std::string proof = crypto::Digest(crypto::Hash::kSha1, key + std::string(kAcceptSuffix));
  if (reply.headers.Get("Sec-WebSocket-Accept") != EncodeBase64(proof)) {
    return Error("websocket: bad handshake: the key was not accepted");
  }
  return connection;
}

Result<size_t> Connection::Read(std::span<char> buffer) {
  while (unread_ == 0 && !closed_) TRY(ReadFrame());
  // Frames without payload leave unread_ at 0 and are passed over by the loop, since returning 0
  // would mean the end.
  if (closed_) return 0;

  // Capped at this frame's payload, or the next head would be given out as data. Comparing as
  // uint64_t keeps a huge length from being narrowed first.
  const size_t count = TRY(input_.Read(buffer.first(std::min<uint64_t>(buffer.size(), unread_))));
  if (count == 0) return kErrUnexpectedEnd;
  unread_ -= count;
  return count;
}

Status Connection::ReadFrame() {
  const FrameHead head = TRY(PeekHead(input_));

  // No extension was agreed on, so a reserved bit makes the opcode an unknown one.
  const auto opcode = static_cast<Opcode>(head.type);
  switch (opcode) {
    case Opcode::kContinuation:
    case Opcode::kText:
    case Opcode::kBinary:
      input_.Skip(head.size);
      unread_ = head.length;
      return {};
    case Opcode::kClose:
      // The close frame stays in input_; with closed_ set, later reads return 0 without looking at
      // it.
      closed_ = true;
      return {};
    case Opcode::kPing:
    case Opcode::kPong: {
      // Checked before peeking, so at most 2 + 125 bytes are asked for at once.
      if (head.length > kMaxShortLength) return Error("websocket: control frame is too long");
      const std::string_view frame = TRY(PeekExactly(input_, head.size + head.length));
      input_.Skip(frame.size());
      if (opcode == Opcode::kPong) return {};
      return SendFrame(Opcode::kPong, frame.substr(head.size), Context().WithTimeout(kPongTimeout));
    }
  }
  return Errorf("websocket: unknown frame type {:#04x}", head.type);
}

Status Connection::Send(const Context& context, std::string_view data) {
  return SendFrame(Opcode::kBinary, data, context);
}

Status Connection::SendFrame(Opcode opcode, std::string_view payload, const Context& context) {
  const std::string mask = RandomBytes(kMaskSize);
  ByteWriter head(ByteOrder::kBig);
  head.Uint8(kFinalBit | static_cast<uint8_t>(opcode));
  WriteMaskedLength(head, payload.size());

  std::string frame = head.Bytes(mask).Take();
  for (size_t i = 0; i < payload.size(); ++i) {
    frame += static_cast<char>(payload[i] ^ mask[i % kMaskSize]);
  }

  // The turn is waited for under the context too: a pong may hold it for long while a server that
  // reads nothing leaves it no room.
  const Semaphore::Permit turn = TRY(send_turn_.Acquire(context));
  // Set only while holding the turn, because these belong to the shared stream and would otherwise
  // replace those of a send in progress.
  stream_.SetWriteContext(context);
  stream_.SetWriteDeadline(context.GetDeadline());
  return stream_.WriteEagerly(frame);
}

}  // namespace velmor::websocket
