/*
 * Runs the peer client against servers in the test process, over TLS and over a unix socket, and
 * checks what callers learn from replies and failures. Echo picks its reply by the request's path,
 * so a test chooses a status, a delay or an echo through the path it gives the client. None of the
 * tests names a certificate file, so the HTTPS clients trust the one that the fixture's
 * installation provides through installation::CertificateFile.
 */
#include "platform/peer/client.h"

#include <atomic>

#include "net/http/server_testing.h"
#include "net/listener.h"
#include "net/tls_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/paths.h"
#include "support/expect.h"

namespace velmor::peer {
namespace {

Result<http::Response> Echo(http::Request& request) {
  if (request.Path() == "/broken") return http::EmptyResponse(500);
  if (request.Path() == "/busy") return http::EmptyResponse(503);
  if (request.Path() == "/refused") return http::TextResponse("no such kind", 400);
  if (request.Path() == "/large") return http::EmptyResponse(413);
  if (request.Path() == "/missing") return http::EmptyResponse(404);
  // Holds the reply back while the request lasts, so that the caller's own time limit is what ends
  // the call.
  if (request.Path() == "/slow") request.GetContext().Wait();
  const std::string body = TRY(request.ReadBody());
  // Joins the four parts with single spaces even when some are empty: a GET of "/a" without type
  // or body comes back as "GET /a" followed by two spaces.
  return http::TextResponse(fmt::format("{} {} {} {}", request.method, request.Path(),
                                        request.headers.Get("Content-Type"), body));
}

class PeerClientTest : public testing::Test {
 protected:
  installation::TestInstallation installation_;
  http::TestServer server_{Echo, http::TestServer::kTls};
  // Must stay below server_, whose port it reads while the fixture is being built.
  std::string port_ = std::to_string(server_.Port());
};

TEST_F(PeerClientTest, PostsOverHttpsAndJudgesTheStatus) {
  EXPECT_EQ(MUST(NewDatareadingsClient("localhost", port_).PostJson({}, TextList{"a"})).body,
            R"(POST /datareadings application/json ["a"])");

  const Client broken("127.0.0.1", port_, "/broken");
  EXPECT_EQ(ErrorText(broken.Get({})), "http status: 500 Internal Server Error");
  // Do passes the 500 on as a reply, where Get has just turned the same status into an error.
  EXPECT_EQ(MUST(broken.Do({}, "DELETE", "", {})).status, 500);
  // Nothing is sent here; only the URL is checked. An IPv6 host needs brackets to keep its colons
  // apart from the port's, and an empty path still leaves the slash.
  EXPECT_EQ(Client("::1", "80", "").Url(), "https://[::1]:80/");

  const Result<http::Reply> refused = Client("localhost", port_, "refused").Get({});
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().As<RefusalDetail>(), nullptr);
  EXPECT_EQ(refused.error().As<RefusalDetail>()->status, 400);
  EXPECT_EQ(refused.error().As<RefusalDetail>()->body, "no such kind");
}

TEST_F(PeerClientTest, TellsWhichFailuresMaySucceedWhenMadeAgain) {
  // Without a reply there is no RefusalDetail, so MaySucceedLater says yes and RefusalStatus gives
  // 500. With one, 500 is the border for trying again: 503 may succeed later, 404 will not.
  // RefusalStatus passes on only 400 and 413, which is why 404 becomes 500.
  const struct {
    std::string port;
    std::string path;
    bool may_succeed_later;
    int refusal_status;  // What an outside caller is told of a refusal.
  } cases[] = {
      {port_, "broken", true, 500},
      {port_, "busy", true, 500},
      {port_, "refused", false, 400},
      {port_, "large", false, 413},
      {port_, "missing", false, 500},
      // Nobody listens on the port of a server that has stopped.
      {std::to_string(http::TestServer(Echo).Port()), "", true, 500},
  };
  for (const auto& [port, path, may_succeed_later, refusal_status] : cases) {
    const Result<http::Reply> reply = Client("localhost", port, path).Post({}, "text/plain", "a");
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(MaySucceedLater(reply.error()), may_succeed_later) << path;
    EXPECT_EQ(RefusalStatus(reply.error()), refusal_status) << path;
  }
}

TEST_F(PeerClientTest, TellsOutsideCallersOfAFailureWithoutThePeersAddress) {
  // The temporary server ends with this statement, which leaves a port number on which nobody
  // listens.
  const std::string stopped = std::to_string(http::TestServer(Echo).Port());
  const struct {
    std::string port;
    std::string path;
    Duration timeout;
    std::string outward;
  } cases[] = {
      {port_, "busy", 10s, "http status: 503 Service Unavailable"},
      {port_, "slow", 50ms, "peer did not answer in time"},
      {stopped, "", 10s, "peer could not be reached"},
  };
  for (const auto& [port, path, timeout, outward] : cases) {
    Client client("127.0.0.1", port, path);
    client.SetTimeout(timeout);
    const Result<http::Reply> reply = client.Get({});
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(OutwardError(reply.error(), "peer").Text(), outward);
    // OutwardError replaces the text but keeps the kind of the error, so a caller can still tell a
    // missed deadline from other failures.
    EXPECT_EQ(OutwardError(reply.error(), "peer").Is(kErrDeadlineExceeded),
              reply.error().Is(kErrDeadlineExceeded));
  }
}

TEST_F(PeerClientTest, GivesUpOnASlowPeer) {
  Client slow("localhost", port_, "slow");
  // Far below the default of 10 seconds, to keep the test short. Do puts the limit on the call's
  // context, hence the deadline error.
  slow.SetTimeout(50ms);
  EXPECT_TRUE(slow.Get({}).Is(kErrDeadlineExceeded));
}

TEST_F(PeerClientTest, TrustsOnlyThePlatformCertificate) {
  // The file must be replaced before the first call, because PlatformClient builds a client from
  // it once and then keeps that client under the file's path for the rest of the process.
  ASSERT_OK(WriteFile(installation::CertificateFile(), net::MakeTestCertificate().certificate));
  EXPECT_FALSE(Client("localhost", port_, "a").Get({}));
}

TEST_F(PeerClientTest, SpeaksPlainHttpOverASocket) {
  // IsUnixSocket goes by the first character: this path does not begin with a digit, so it is
  // taken for a socket and the host goes unused.
  const std::string socket = installation_.Root() + "/peer.sock";
  ASSERT_OK(server_.GetServer().Serve(MUST(net::Listener::Unix(socket))));
  EXPECT_EQ(MUST(Client("ignored", socket, "/a").Get({})).body, "GET /a  ");
  // An empty port counts as a socket too, and must fail instead of reaching some default port.
  EXPECT_FALSE(Client("localhost", "", "a").Get({}));
}

TEST_F(PeerClientTest, FollowsARedirectOnlyWithinThePeer) {
  // Atomic because the handler that raises it need not run on the test's thread.
  std::atomic<int> elsewhere_calls = 0;
  http::TestServer elsewhere(
      [&elsewhere_calls](http::Request&) -> Result<http::Response> {
        ++elsewhere_calls;
        return http::TextResponse("elsewhere");
      },
      http::TestServer::kTls);
  const auto redirect = [&](http::Request& request) -> Result<http::Response> {
    http::Response moved = http::EmptyResponse(http::kFound);
    if (request.Path() == "/away") {
      moved.headers.Set("Location", elsewhere.Url("/taken"));
    } else if (request.Path() == "/moved") {
      // A location without a host resolves against the peer's own address, so the redirect stays
      // within the peer.
      moved.headers.Set("Location", "/here");
    } else {
      return http::TextResponse("here");
    }
    return moved;
  };
  const http::TestServer peer(redirect, http::TestServer::kTls);
  const std::string port = std::to_string(peer.Port());

  EXPECT_EQ(MUST(Client("127.0.0.1", port, "moved").Get({})).body, "here");
  // A peer cannot send a call on to a server that the caller did not choose, where a server that
  // is not there would pass for a peer that is not running.
  EXPECT_TRUE(Client("127.0.0.1", port, "away").Get({}).Is(http::kErrRedirectRefused));
  // Shows that the redirect was refused before any request went to the other server, not after its
  // reply.
  EXPECT_EQ(elsewhere_calls, 0);
}

}  // namespace
}  // namespace velmor::peer
