// The client's end of a WebSocket (RFC 6455), for protocols that use it as a plain stream of bytes:
// the borders between messages are not shown.

#pragma once

#include <memory>
#include <string_view>

#include "base/io.h"
#include "base/semaphore.h"
#include "net/stream.h"
#include "net/url.h"

namespace velmor::websocket {

// One thread may read while others send.
class Connection : public Reader {
 public:
  // Upgrades `stream`, which is connected to the host of `url` and must outlive the result.
  static Result<std::unique_ptr<Connection>> Open(net::Stream& stream, const net::Url& url,
                                                  std::string_view sub_protocol);

  explicit Connection(net::Stream& stream) : stream_(stream), input_(stream) {}

  // Gives the content of the server's messages, and answers its pings. Its close is the end. A read
  // that was cancelled may be tried again.
  Result<size_t> Read(std::span<char> buffer) override;

  // Sends one binary message. The context ends only a send that has to wait: for its turn, after
  // which nothing was sent, or for room, after which the connection is of no more use.
  Status Send(const Context& context, std::string_view data);

 private:
  enum class Opcode : uint8_t;

  // Reads the head of a frame, and all of one that carries no data.
  Status ReadFrame();
  Status SendFrame(Opcode opcode, std::string_view payload, const Context& context);

  net::Stream& stream_;
  BufferedReader input_;
  uint64_t unread_ = 0;  // Of the present frame's payload.
  bool closed_ = false;
  Semaphore send_turn_;
};

}  // namespace velmor::websocket
