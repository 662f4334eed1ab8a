// Messages as the users of the bus send, receive and answer them.
//
// Values keep their kinds on the way: read them with `values["Name"].IfText()` and the like. An
// unsigned number above 127 is no `IfInt()`, and a 32-bit float no `IfDouble()`.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "platform/bus/topic.h"
#include "platform/bus/wire.h"
#include "value/value.h"

namespace velmor::bus {

// A publication or a request to be sent. What it points to is needed only during the call.
struct Outgoing {
  std::string_view topic;
  Object values;
  std::string_view body;
  Reader* streamed_body = nullptr;  // When set, it is sent in place of `body`.
};

// A publication or a request that has been delivered. It does not name its topic, and lasts until
// the subscriber or handler returns.
struct Message {
  // What the variable of that name in the topic pattern matched, if there is one.
  std::optional<std::string> Variable(std::string_view name) const;

  // What the variable's regular expression found: 0 is the whole match, 1 the first group.
  Result<std::string> Submatch(std::string_view name, int index) const;

  Value values;  // An object.
  TopicVariables variables;
  bool has_body = false;

  // Fails with kErrUnexpectedEnd when the sender broke off.
  Reader& body;
};

// Takes a handler's reply. Values and the error count only until the first bytes of the body.
// Nobody reads the reply before the whole request has been sent, so a handler reads a large body
// before it writes one.
class ReplyWriter : public Writer {
 public:
  explicit ReplyWriter(MessageWriter& message) : message_(message) {}

  void AddValue(std::string_view name, Value value) { message_.AddValue(name, std::move(value)); }
  void SetError(const Error& error) { message_.SetHeaders(ReplyHeaders(error)); }

  Status Write(std::string_view data) override { return message_.Write(data); }

 private:
  MessageWriter& message_;
};

// Each delivery runs on a thread of its own, so they overlap and keep no order. The context ends
// when the client is closed.
using Subscriber = std::function<void(const Context& context, Message& message)>;

// A failure is sent as the reply's error; once the body has begun, it breaks the reply off.
using Handler = std::function<Status(const Context& context, Message& request, ReplyWriter& reply)>;

// The reply to a request. Read its body or drop it soon: unread bytes hold up the whole client.
class Reply {
 public:
  // `stream`, if given, is closed together with the reply.
  Reply(MessageReader message, std::unique_ptr<mux::Stream> stream)
      : stream_(std::move(stream)), message_(std::move(message)) {}

  // The error of the handler or the broker: `error response: not found: "/topic"`.
  Status Outcome() const { return OutcomeOf(message_.Headers()); }

  const Value& Values() const { return message_.Values(); }

  // What the handler added as the values "C" and "D"; 0 and "" when it did not. They are the
  // handler's own business, and say nothing of Outcome().
  int64_t Code() const;
  std::string Description() const;

  bool HasBody() const { return message_.HasBody(); }
  Reader& Body() { return message_; }

  // Passes over the rest of the body, after which a stream that the caller holds can be used again.
  Status SkipBody() { return message_.SkipBody(); }

 private:
  std::unique_ptr<mux::Stream> stream_;
  MessageReader message_;
};

}  // namespace velmor::bus
