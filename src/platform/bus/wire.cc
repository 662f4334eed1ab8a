/*
 * Turns messages into MessagePack bytes on a stream and back, and drives their exchange over
 * multiplexed streams. A writer holds the head back until it knows whether a body follows, then
 * sends each piece behind its length; a reader checks the head at once and afterwards counts down
 * what is left of the current chunk. WriteMessage() and AwaitReply() serve the asking side, in
 * that order, and ServeMessages() the answering one. An end of stream between messages is kept
 * apart from one inside a message, and the serving loop depends on that.
 */
#include "platform/bus/wire.h"

#include <algorithm>
#include <array>
#include <limits>

#include "value/msgpack.h"

namespace velmor::bus {
namespace {

constexpr uint64_t kMaxChunkSize = std::numeric_limits<uint32_t>::max();
// What a message's headers and values may take up together once decoded: far above what the
// programs send, and low enough that a few hostile streams cannot exhaust a small machine.
constexpr size_t kMaxHeadSize = size_t{4} << 20;
constexpr size_t kMaxChunkSizeSize = 64;
constexpr uint64_t kEndOfBody = 0;
constexpr int kCodeSuccess = 0;
constexpr int kCodeFailure = 1;

constexpr char kVariableValue[] = "P";
constexpr char kVariableSubmatches[] = "S";

std::string TextOrEmpty(const Value& value) { return value.IsText() ? *value.IfText() : ""; }

// Reads a value inside a message, where the stream may not end.
Result<Value> ReadWithin(Reader& input, msgpack::Budget& budget) {
  Result<Value> value = msgpack::Read(input, budget);
  // Only the first value of a message may report a plain end of stream, which ServeMessages()
  // takes for a peer that is done.
  if (value.Is(kErrEndOfStream)) return kErrUnexpectedEnd;
  return value;
}

Result<uint64_t> ReadChunkSize(Reader& input) {
  msgpack::Budget budget(kMaxChunkSizeSize);
  const Value size = TRY(ReadWithin(input, budget));
  if (size.IfUint() && *size.IfUint() <= kMaxChunkSize) return *size.IfUint();
  // A length may come as a signed integer too; the range check refuses -1, which would turn into a
  // huge count.
  if (size.IfInt() && std::in_range<uint32_t>(*size.IfInt())) return *size.IfInt();
  return Error("invalid chunk size");
}

}  // namespace

Value CommandHeaders(Command command) {
  return Object{{key::kCommand, static_cast<int64_t>(command)}};
}

Result<Command> CommandOf(const Value& headers) {
  const int64_t* command = headers[key::kCommand].IfInt();
  if (command == nullptr) return Error("no cmd");
  // 336, which is 0x150, is read as 0x50 or 'P', and so as kPublish.
  return static_cast<Command>(static_cast<char>(*command));  // Only the low byte counts.
}

Result<std::string> TopicOf(const Value& map) {
  if (const std::string* topic = map[key::kTopic].IfText()) return *topic;
  return Error("no topic");
}

Result<std::string> IdOf(const Value& map) {
  if (const std::string* id = map[key::kId].IfText()) return *id;
  return Error("no id");
}

Value ReplyHeaders(const Status& outcome) {
  return Object{{key::kCode, outcome ? kCodeSuccess : kCodeFailure},
                {key::kDescription, outcome ? std::string() : outcome.error().Text()}};
}

Status OutcomeOf(const Value& headers) {
  const int64_t* code = headers[key::kCode].IfInt();
  if (code == nullptr) return Error("error response: no code");
  if (*code == kCodeSuccess) return {};
  const std::string* description = headers[key::kDescription].IfText();
  return Errorf("error response: {}", description != nullptr ? *description : "no desc");
}

Value EncodeVariables(const TopicVariables& variables) {
  Object encoded;
  for (const auto& [name, variable] : variables) {
    encoded[name] =
        Object{{kVariableValue, variable.value}, {kVariableSubmatches, variable.submatches}};
  }
  return encoded;
}

TopicVariables DecodeVariables(const Value& encoded) {
  TopicVariables variables;
  for (const auto& [name, item] : encoded.Members()) {
    TopicVariable& variable = variables[name];
    variable.value = TextOrEmpty(item[kVariableValue]);
    for (const Value& submatch : item[kVariableSubmatches].Elements()) {
      // A submatch that is no text still takes its place, so that later ones keep their index:
      // "a", 7, "b" gives "a", "", "b".
      variable.submatches.push_back(TextOrEmpty(submatch));
    }
  }
  return variables;
}

MessageWriter::MessageWriter(Writer& output, Value headers, Value values)
    : output_(output), headers_(std::move(headers)), values_(std::move(values)) {}

Status MessageWriter::Write(std::string_view data) {
  if (ended_) return Error("closed writer");
  // An empty chunk would be written as the length 0 and end the body early. It does not begin the
  // message either.
  if (data.empty()) return {};
  if (data.size() > kMaxChunkSize) return kErrTooLarge;

  if (!begun_) TRY(WriteHead(/*has_body=*/true));
  TRY(output_.Write(TRY(msgpack::Encode(Value(uint64_t{data.size()})))));
  return output_.Write(data);
}

Status MessageWriter::End() {
  // The flag is set before anything is written, so a call after a failed one succeeds without
  // writing: the first result is the one to heed.
  if (std::exchange(ended_, true)) return {};
  if (!begun_) return WriteHead(/*has_body=*/false);
  return output_.Write(TRY(msgpack::Encode(Value(kEndOfBody))));
}

Status MessageWriter::WriteHead(bool has_body) {
  std::string head;
  // All three parts are encoded before a byte goes out, so a value that cannot be encoded leaves
  // the output untouched.
  for (const Value& part : {headers_, values_, Value(has_body)}) TRY(msgpack::Append(head, part));
  begun_ = true;
  return output_.Write(head);
}

Result<MessageReader> MessageReader::Open(Reader& input) {
  MessageReader message(input);
  msgpack::Budget budget(kMaxHeadSize);
  message.headers_ = TRY(msgpack::Read(input, budget));
  if (!message.headers_.IsObject()) return Error("the headers are not a map");
  message.values_ = TRY(ReadWithin(input, budget));
  if (!message.values_.IsObject()) return Error("the values are not a map");
  const Value flag = TRY(ReadWithin(input, budget));
  if (!flag.IsBool()) return Error("the body flag is not a boolean");

  message.has_body_ = *flag.IfBool();
  message.body_ended_ = !message.has_body_;
  return message;
}

Result<size_t> MessageReader::Read(std::span<char> buffer) {
  // A length is read only when the last chunk is used up: a chunk of 10 bytes read into a buffer
  // of 4 gives at best 4, 4 and 2, and the next call reads a length. After the 0 no call touches
  // the input, where the next message may begin.
  if (chunk_left_ == 0 && !body_ended_) {
    chunk_left_ = TRY(ReadChunkSize(*input_));
    body_ended_ = chunk_left_ == kEndOfBody;
  }
  if (body_ended_ || buffer.empty()) return 0;

  const size_t count = TRY(input_->Read(buffer.first(std::min(buffer.size(), chunk_left_))));
  // Passing the 0 on would make a cut chunk look like the end of the body.
  if (count == 0) return kErrUnexpectedEnd;
  chunk_left_ -= count;
  return count;
}

Status MessageReader::SkipBody() {
  std::array<char, mux::kMaxFrameData> skipped;
  while (!body_ended_) TRY(Read(skipped));
  return {};
}

bool HoldsMessage(std::string bytes) {
  StringReader input(std::move(bytes));
  Result<MessageReader> message = MessageReader::Open(input);
  const Status read = message ? message->SkipBody() : Status(message.error());
  return !read.Is(kErrEndOfStream) && !read.Is(kErrUnexpectedEnd);
}

Status WriteMessage(mux::Stream& stream, Value headers, Value values, Reader* body) {
  ScopeExit break_off([&stream] { stream.Close().Ignore(); });  // The first failure is told.
  MessageWriter message(stream, std::move(headers), std::move(values));
  if (body != nullptr) TRY(Copy(message, *body));
  TRY(message.End());
  break_off.Dismiss();
  return {};
}

Result<MessageReader> AwaitReply(mux::Stream& stream) {
  // The request may still lie in the stream's buffer; without the flush both sides would wait for
  // each other.
  TRY(stream.Flush());
  return MessageReader::Open(stream);
}

Status ServeMessages(mux::Stream& stream, const std::function<Status(MessageReader&)>& serve,
                     bool resumed) {
  for (bool first = !resumed;; first = false) {
    Result<MessageReader> message = MessageReader::Open(stream);
    if (!first && message.Is(kErrEndOfStream)) return {};
    if (!message) return message.error().Wrap("failed to new reader");
    if (const Status served = serve(*message); !served) {
      if (served.Is(kErrPassedOn)) return {};
      return served;
    }
    // What `serve` left unread of the body would otherwise be parsed as the next message's
    // headers.
    TRY(message->SkipBody());
    if (stream.Park()) return {};
  }
}

}  // namespace velmor::bus
