// Messages as they travel on a stream: a MessagePack map of headers, a map of values, a flag that
// tells whether a body follows, and the body as chunks. A chunk is a MessagePack length and that
// many raw bytes; the length 0 ends the body.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/io.h"
#include "platform/bus/mux/session.h"
#include "platform/bus/topic.h"
#include "value/value.h"

namespace velmor::bus {

enum class Command : char { kNothing = 'G', kRegister = 'H', kPublish = 'P', kRequest = 'R' };

// The keys of headers and of the items in them.
namespace key {
inline constexpr char kCommand[] = "C";
inline constexpr char kCode[] = "C";  // In a reply.
inline constexpr char kDescription[] = "D";
inline constexpr char kTopic[] = "T";
inline constexpr char kId[] = "I";
inline constexpr char kVariables[] = "M";
inline constexpr char kSubscriptions[] = "S";
inline constexpr char kHandlers[] = "H";
}  // namespace key

Value CommandHeaders(Command command);

// The command, which may be none of those named. Fails with "no cmd".
Result<Command> CommandOf(const Value& headers);

// The topic or the identifier among headers or in an item. Fail with "no topic" and "no id".
Result<std::string> TopicOf(const Value& map);
Result<std::string> IdOf(const Value& map);

// The headers of a reply that tells `outcome`, and the reverse: "error response: <text>".
Value ReplyHeaders(const Status& outcome);
Status OutcomeOf(const Value& headers);

// Topic variables as a delivery carries them. Decoding passes over whatever has another shape.
Value EncodeVariables(const TopicVariables& variables);
TopicVariables DecodeVariables(const Value& encoded);

// Writes one message. Headers and values go out with the first bytes of the body, or at the end;
// changing them later has no effect. `output` must outlive it.
class MessageWriter : public Writer {
 public:
  MessageWriter(Writer& output, Value headers, Value values = Object());

  void SetHeaders(Value headers) { headers_ = std::move(headers); }
  void AddValue(std::string_view name, Value value) { values_.Set(name, std::move(value)); }
  bool HasBegun() const { return begun_; }

  // Writes a chunk of the body.
  Status Write(std::string_view data) override;

  // Completes the message; only the first call counts. A message whose body is not whole must be
  // left without its end, and its stream closed.
  Status End();

 private:
  Status WriteHead(bool has_body);

  Writer& output_;
  Value headers_;
  Value values_;
  bool begun_ = false;
  bool ended_ = false;
};

// Reads one message: the head at once, the body on demand. `input` must outlive it.
class MessageReader : public Reader {
 public:
  // Fails with kErrEndOfStream when the stream ends where a message would begin.
  static Result<MessageReader> Open(Reader& input);

  const Value& Headers() const { return headers_; }
  const Value& Values() const { return values_; }
  bool HasBody() const { return has_body_; }

  // Reads the body. Fails with kErrUnexpectedEnd when the stream ends inside it.
  Result<size_t> Read(std::span<char> buffer) override;

  // Moves on to the end of the message.
  Status SkipBody();

 private:
  explicit MessageReader(Reader& input) : input_(&input) {}

  Reader* input_;
  Value headers_;
  Value values_;
  bool has_body_ = false;
  bool body_ended_ = true;
  uint64_t chunk_left_ = 0;
};

// Whether `bytes` begin with a whole message, or with one so broken that no more bytes could mend
// it: whether reading one from them would not need to wait.
bool HoldsMessage(std::string bytes);

// Writes a whole message into the stream's buffer; `body` may be null. A failure, of `body` too,
// closes the stream.
Status WriteMessage(mux::Stream& stream, Value headers, Value values, Reader* body);

// Sends what has been written, and waits for the head of the reply.
Result<MessageReader> AwaitReply(mux::Stream& stream);

// What `serve` gives when it has read the whole message and has ended the stream, or passed it on
// to be served further elsewhere: ServeMessages() then touches it no more, and succeeds.
inline constexpr ErrorKind kErrPassedOn{"stream passed on"};

// Hands each message of an accepted stream to `serve`, until that fails, the stream ends or it can
// be parked. A stream without any message is an error, unless it is `resumed` after one.
Status ServeMessages(mux::Stream& stream, const std::function<Status(MessageReader&)>& serve,
                     bool resumed = false);

}  // namespace velmor::bus
