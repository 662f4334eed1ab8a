/*
 * Plays the server's side against Connection. Wire feeds it hand-written frames without a
 * handshake, another test sets two sending threads against each other, and the last opens a
 * connection to an HTTP server that answers 404.
 */
#include "net/websocket/connection.h"

#include <gtest/gtest.h>

#include <future>

#include "base/bytes.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::websocket {
namespace {

struct Wire {
  explicit Wire(std::string_view dump_from_server) {
    EXPECT_OK(ends.second->Write(BytesFromDump(dump_from_server)));
    ends.second->CloseWrite();
  }

  // Declared before connection, which refers to the first end and so must be built after it and
  // destroyed before it.
  std::pair<std::unique_ptr<net::Stream>, std::unique_ptr<net::Stream>> ends =
      MUST(net::StreamPair());
  Connection connection{*ends.first};
};

TEST(WebSocketTest, JoinsFragmentsAndAnswersAPingBetweenThem) {
  Wire wire("02 02 6162  89 01 70  8A 00  80 7E 0001 63  82 00  88 00  82 01 64");
  EXPECT_EQ(MUST(ReadAll(wire.connection)), "abc");

  // Two bytes of head, four of mask and one of payload, so pong[6] is masked with pong[2].
  const std::string pong = MUST(ReadExactly(*wire.ends.second, 7));
  EXPECT_EQ(DumpBytes(pong.substr(0, 2)), "8A 81");
  EXPECT_EQ(pong[6] ^ pong[2], 'p');
}

TEST(WebSocketTest, ASendThatWaitsItsTurnEndsWithItsContext) {
  const auto [near, far] = MUST(net::StreamPair());
  Connection connection(*near);
  // The first send holds the turn while a server that reads nothing leaves it no room.
  const CancelableContext first = Context().WithCancel();
  std::future<Status> holding = std::async(
      std::launch::async, [&] { return connection.Send(first, std::string(1 << 24, 'x')); });
  // Two bytes arriving prove that the first send has the turn.
  ASSERT_OK(ReadExactly(*far, 2));

  const CancelableContext second = Context().WithCancel();
  std::future<Status> waiting =
      std::async(std::launch::async, [&] { return connection.Send(second, "y"); });
  second.Cancel();
  const bool ended = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Comes before the assertion: a failed ASSERT_TRUE returns, and the futures' destructors would
  // then wait for a send that nothing ends.
  first.Cancel();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(waiting.get().Is(kErrCanceled));
  EXPECT_TRUE(holding.get().Is(kErrCanceled));
}

TEST(WebSocketTest, RefusesBadFrames) {
  // The last frame claims 2^64 - 1 bytes and brings one; the ping is refused for its length of 256
  // alone.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"82 81 00000000 61", "websocket: masked frame from the server"},
      {"C2 00", "websocket: unknown frame type 0x42"},
      {"89 7E 0100", "websocket: control frame is too long"},
      {"82 7F FFFFFFFFFFFFFFFF 61", "unexpected EOF"},
  };
  for (const auto& [dump, error] : cases) {
    Wire wire(dump);
    EXPECT_EQ(ErrorText(ReadAll(wire.connection)), error);
  }
}

TEST(WebSocketTest, RefusesAServerThatDoesNotUpgrade) {
  const http::TestServer server([](http::Request&) { return http::NotFoundResponse(); });
  const auto stream = server.Connect();
  EXPECT_EQ(ErrorText(Connection::Open(*stream, MUST(net::Url::Parse(server.Url())), "mqtt")),
            "websocket: bad handshake: status 404");
}

}  // namespace
}  // namespace velmor::websocket
