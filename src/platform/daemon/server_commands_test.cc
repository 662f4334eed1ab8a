/*
 * Sends real stop requests to test servers to separate three results: an answer of whatever
 * status, no listener at all, and a listener that cannot be trusted. The last two both fail, and
 * only IsNothingListening() tells them apart.
 */
#include "platform/daemon/server_commands.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(ServerCommandsTest, TheStopRequestGivesAnyAnswerAndTellsWhenNothingListens) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string certificate = folder.Path("platform.crt");
  ASSERT_OK(WriteFile(certificate, http::TestServer::Identity().certificate));

  // Declared before the server, whose handler writes to it by reference, so that it outlives the
  // handler.
  std::string path;
  const http::TestServer server(
      [&path](http::Request& request) -> Result<http::Response> {
        path = request.Path();
        return http::EmptyResponse(http::kNotFound);
      },
      http::TestServer::kTls);
  const http::Reply reply = MUST(RequestServerStop(std::to_string(server.Port()), certificate));
  EXPECT_EQ(reply.status, http::kNotFound);
  EXPECT_EQ(path, "/server/stop");

  // The port is a path here, which selects a unix socket; no such file exists, so connecting fails
  // with ENOENT.
  const Result<http::Reply> refused = RequestServerStop(folder.Path("absent.sock"), certificate);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsNothingListening(refused.error())) << refused.error().Text();

  // A server that presents a certificate that is not the trusted one is no answer.
  const http::TestServer plain([](http::Request&) { return http::EmptyResponse(); });
  const Result<http::Reply> untrusted =
      RequestServerStop(std::to_string(plain.Port()), certificate);
  ASSERT_FALSE(untrusted);
  // Something does listen on this port, so the failure must not pass for a daemon that has already
  // stopped.
  EXPECT_FALSE(IsNothingListening(untrusted.error())) << untrusted.error().Text();
}

}  // namespace
}  // namespace velmor
