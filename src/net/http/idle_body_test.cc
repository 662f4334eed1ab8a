#include "net/http/idle_body.h"

#include <gmock/gmock.h>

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

}  // namespace
}  // namespace velmor::http
