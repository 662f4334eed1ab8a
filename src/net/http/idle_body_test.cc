/*
 * Runs IdleBodyReader inside a test server and plays a slow client against it. The handlers turn
 * the outcome of the read into the reply's text, so that a test can tell a timeout from another
 * failure by the body it gets back. One client stalls after its first byte, another keeps sending
 * but too slowly for the whole limit.
 */
#include "net/http/idle_body.h"

#include <gmock/gmock.h>

#include <thread>

#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

using testing::EndsWith;

Result<Response> ReadAllOfIt(Request& request) {
  IdleBodyReader body(request, std::chrono::milliseconds(100));
  Result<std::string> text = ReadAll(body);
  if (!text)
    return TextResponse(std::string(text.error().Is(kErrDeadlineExceeded) ? "stalled" : "broken"));
  return TextResponse("got " + *text);
}

TEST(IdleBodyReaderTest, EndsAReadThatWaitsTooLongAndPassesTheRest) {
  const TestServer server(ReadAllOfIt);
  EXPECT_THAT(server.Exchange(
                  "PUT / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n\r\nab"),
              EndsWith("got ab"));
  // The client keeps the connection open and never sends the second byte.
  std::unique_ptr<net::Stream> stalled = server.Connect();
  ASSERT_OK(stalled->Write("PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\na"));
  BufferedReader input(*stalled);
  const TestReply reply = ReadReply(input);
  EXPECT_EQ(reply.body, "stalled");
}

TEST(IdleBodyReaderTest, EndsABodyThatTricklesPastItsWholeLimit) {
  const TestServer server([](Request& request) -> Result<Response> {
    IdleBodyReader body(request, std::chrono::milliseconds(200), std::chrono::milliseconds(500));
    Result<std::string> text = ReadAll(body);
    return TextResponse(text                                    ? "got " + *text
                        : text.error().Is(kErrDeadlineExceeded) ? std::string("too slow")
                                                                : std::string("broken"));
  });
  // A byte every 50 ms keeps every read within its idle limit, and would take 5 s in all.
  std::unique_ptr<net::Stream> trickling = server.Connect();
  ASSERT_OK(trickling->Write("PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n"));
  const auto begun = std::chrono::steady_clock::now();
  // The bytes are sent from a thread of their own because the reply is awaited while they are
  // still going out.
  std::thread sender([&] {
    for (int sent = 0; sent < 100; ++sent) {
      if (!trickling->Write("x")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  BufferedReader input(*trickling);
  const TestReply reply = ReadReply(input);
  const auto took = std::chrono::steady_clock::now() - begun;
  // Closing comes before join() so that the sender's next write fails and it need not run through
  // the rest of its 5 s.
  trickling->Close();
  sender.join();
  EXPECT_EQ(reply.body, "too slow");
  // Two seconds lie well above the limit of 500 ms and well below the 5 s of the whole body, so a
  // slow machine passes and a missing limit does not.
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velmor::http
