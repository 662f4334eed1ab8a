/*
 * Runs a proxy between two live servers and judges it from both ends: a plain HTTP front that
 * clients talk to, and a TLS peer whose handlers echo, refuse, stall or upgrade. The stalling
 * handlers keep counters, which tests poll to learn that requests have arrived or gone before they
 * take the next step. Tests of the bounds on places build a proxy of their own with small limits,
 * on the same peer.
 */
#include "net/http/reverse_proxy.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "net/http/cookie.h"
#include "net/http/router.h"
#include "net/http/server_testing.h"
#include "net/http/wire.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

using testing::Each;
using testing::HasSubstr;
using testing::Not;

// Members are destroyed from the bottom up: the client, the front, the proxy, then the peer. The
// counters and the report list stand above the servers because handlers and the report callback
// use them while a server runs.
class ReverseProxyTest : public testing::Test {
 protected:
  ReverseProxyTest() {
    // Sends back what reached the peer, so that a test sees what the proxy forwarded. The status
    // 302 tells this reply from the proxy's own 413, 502 or 503.
    routes_.Any("/show{rest...}", [](Request& request) -> Result<Response> {
      std::string text = request.method + " " + request.Target() + "\r\n";
      request.headers.AppendTo(text);
      Response response = TextResponse(text + TRY(request.ReadBody()), kFound);
      // The peer's client is the proxy, so two replies with the same value came over one
      // connection.
      response.headers.Add("Client", request.client->ToString());
      response.headers.Add("Keep-Alive", "timeout=5");
      return response;
    });
    routes_.Post("/refuse", [](Request&) { return TextResponse("no", kForbidden); });
    routes_.Post("/duplex", [](Request& request) {
      return StreamResponse("text/event-stream", [&request](BodyWriter& body) -> Status {
        char buffer[64];
        while (const size_t count = TRY(request.Body().Read(buffer))) {
          TRY(body.Write({buffer, count}));
          TRY(body.Flush());
        }
        return {};
      });
    });
    routes_.Post("/drain", [this](Request& request) -> Result<Response> {
      ++uploading_;
      // The result is held, not unwrapped at once, so that the count goes down also when the
      // upload breaks off.
      const Result<std::string> body = request.ReadBody();
      --uploading_;
      return TextResponse(TRY(body));
    });
    routes_.Get("/wait", [this](Request& request) {
      ++waiting_;
      // Ends when the proxy drops its connection, so a falling count shows that it has let go.
      request.GetContext().Wait();
      --waiting_;
      return EmptyResponse();
    });
    // The echo reads from `input`, not from the stream itself, as bytes that came along with the
    // request's head may already be buffered there.
    routes_.Get("/upgrade", [](Request&) {
      return Response{
          .status = kSwitchingProtocols,
          .headers = {{"Connection", "Upgrade"}, {"Upgrade", "echo"}},
          .take_over = [](net::Stream& stream, Reader& input) { Copy(stream, input).Ignore(); }};
    });
  }

  // `count` clients of `front` whose requests the peer holds until they leave.
  static std::vector<std::unique_ptr<TestClient>> HeldRequests(TestServer& front, int count) {
    std::vector<std::unique_ptr<TestClient>> held;
    for (int index = 0; index < count; ++index) {
      held.push_back(std::make_unique<TestClient>(front));
      held.back()->Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    return held;
  }

  Router routes_;
  std::atomic<int> waiting_ = 0;
  std::atomic<int> uploading_ = 0;
  TestServer peer_{routes_, TestServer::kTls};
  std::mutex reported_mutex_;
  std::vector<std::string> reported_;
  const ReverseProxy proxy_{{.address = peer_.Address(),
                             .tls = TestServer::ClientTls(),
                             .report = [this](const Error& error) {
                               const std::lock_guard lock(reported_mutex_);
                               reported_.push_back(error.Text());
                             }}};
  TestServer front_{proxy_};
  std::optional<TestClient> client_{front_};
};

TEST_F(ReverseProxyTest, ChangesOnlyHopByHopHeadersAndKeepsItsConnection) {
  // "Connection" names two headers, so both are stripped, Content-Length among them; the proxy
  // then states that one anew for the two bytes of the body. The dots and escapes of the path, and
  // the malformed %zz, must arrive untouched.
  client_->Send(
      "DELETE /show/../a%2Fb?x=%zz HTTP/1.1\r\nHost: front\r\nConnection: Secret, "
      "Content-Length\r\n"
      "Secret: 1\r\nTe: gzip\r\nX-Forwarded-For: 10.0.0.1\r\nContent-Length: 2\r\n\r\nhi");
  const TestReply reply = client_->Receive();
  EXPECT_EQ(reply.status, kFound);
  EXPECT_EQ(reply.body,
            "DELETE /show/../a%2Fb?x=%zz\r\nHost: front\r\n"
            "X-Forwarded-For: 10.0.0.1, 127.0.0.1\r\nContent-Length: 2\r\nhi");
  EXPECT_FALSE(reply.headers.Has("Keep-Alive"));

  client_->Send("HEAD /show HTTP/1.1\r\nHost: front\r\n\r\n");
  const TestReply second = ReadReply(client_->input, true);
  EXPECT_EQ(second.headers.Get("Client"), reply.headers.Get("Client"));
  // The length of the body that is left out, line ends included: 12 bytes for "HEAD /show", 13 for
  // the Host line and 28 for the X-Forwarded-For line.
  EXPECT_EQ(second.headers.Get("Content-Length"), "53");
}

TEST_F(ReverseProxyTest, ItsOwnerDecidesWhatCredentialsGoOnAndWhatCookiesComeBack) {
  const ReverseProxy careful(
      {.address = peer_.Address(),
       .tls = TestServer::ClientTls(),
       .edit_request_headers =
           [](Headers& headers) {
             // The first Cookie header keeps its theme, and the second, left empty, disappears.
             // The hook runs before the proxy adds the client's address and the framing, so it
             // cannot lose those.
             RemoveCookie(headers, "session");
             headers.Remove("Authorization");
           },
       .edit_reply_headers = [](Headers& headers) { RemoveSetCookie(headers, "session"); }});
  const TestServer front(careful);
  TestClient client(front);
  client.Send(
      "GET /show/cookies HTTP/1.1\r\nHost: front\r\nCookie: session=secret; theme=dark\r\n"
      "Cookie: session=again\r\nAuthorization: Bearer t\r\n\r\n");
  const TestReply reply = client.Receive();
  EXPECT_EQ(reply.body,
            "GET /show/cookies\r\nHost: front\r\nCookie: theme=dark\r\n"
            "X-Forwarded-For: 127.0.0.1\r\n");
}

TEST(CookieTest, RemovesOneCookieFromRequestsAndReplies) {
  Headers request{{"Cookie", "a=1; session=x;b=2"}, {"Cookie", " session=y "}, {"Other", "1"}};
  RemoveCookie(request, "session");
  // What remains is gathered into one Cookie header, which goes to the end, with its parts joined
  // anew.
  EXPECT_EQ(request, (Headers{{"Other", "1"}, {"Cookie", "a=1; b=2"}}));
  RemoveCookie(request, "absent");
  EXPECT_EQ(request.Get("Cookie"), "a=1; b=2");

  Headers reply{{"Set-Cookie", "session=forged; Path=/"}, {"Set-Cookie", "sessions=1"}};
  RemoveSetCookie(reply, "session");
  EXPECT_EQ(reply, (Headers{{"Set-Cookie", "sessions=1"}}));
}

TEST_F(ReverseProxyTest, StreamsBothWaysAtOnce) {
  client_->Send("POST /duplex HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Each word has to come back before the next is sent and before the upload ends, so a proxy that
  // waited for the whole body would hang here.
  for (const std::string word : {"one\r\n", "two\r\n"}) {
    client_->Send("3\r\n" + word);
    client_->Await(word);
  }
  client_->Send("0\r\n\r\n");
  EXPECT_TRUE(MUST(ReadAll(client_->input)).ends_with("0\r\n\r\n"));
}

TEST_F(ReverseProxyTest, RelaysARefusalOfAnUnfinishedUpload) {
  const std::string start = "POST /refuse HTTP/1.1\r\nHost: h\r\nContent-Length: 999999\r\n";
  // The first round sends 4 bytes of 999999, and the refusal must come back while the rest is
  // still awaited. In the second the proxy sends the head alone and gets 403 instead of the
  // go-ahead.
  for (const std::string rest : {"\r\npart", "Expect: 100-continue\r\n\r\n"}) {
    const std::string reply = front_.Exchange(start + rest);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403") && reply.ends_with("no")) << reply;
  }
  EXPECT_OK(front_.GetServer().Shutdown(Context().WithTimeout(30s)));
}

TEST_F(ReverseProxyTest, PassesNoBodyBeyondItsBound) {
  TestServer front(proxy_, TestServer::kPlain, {.max_body_size = 1000});
  const std::string start = "POST /show HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  for (int chunk = 0; chunk < 100; ++chunk) AppendChunk(chunked, std::string(1000, 'x'));
  // A length of 1001 is refused before the peer is involved. The chunked body, 100 times 1000
  // bytes, states no length, so the bound is met only during the relay, which then fails; the
  // answer must still be 413, not 502.
  for (const std::string& rest : {std::string("Content-Length: 1001\r\n\r\n"), chunked}) {
    const std::string reply = front.Exchange(start + rest);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 200);
  }
  const std::string whole =
      front.Exchange(start + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 302")) << whole.substr(0, 200);
  // A body past the bound is answered without the report callback, which goes with a 502.
  const std::lock_guard lock(reported_mutex_);
  EXPECT_THAT(reported_, testing::IsEmpty());
}

TEST_F(ReverseProxyTest, DropsTheRequestWhenTheClientLeaves) {
  // The request goes out on a kept connection, which is not tried again once the client has gone.
  client_->Send("GET /show HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client_->Receive().status, kFound);
  client_->Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return waiting_ == 1; }));

  client_.reset();
  EXPECT_TRUE(Eventually([&] { return waiting_ == 0; }));
  front_.GetServer().Close();
  const std::lock_guard lock(reported_mutex_);
  // The broken relay itself may be reported. A second attempt would have dialled with a context
  // already done, and its failure would show here.
  EXPECT_THAT(reported_, Each(Not(HasSubstr("dial"))));
}

// The peer takes the proxy's connections for those of one client, whose bound the other programs
// of the host share: however many clients the proxy has, it leaves them room.
TEST_F(ReverseProxyTest, RelaysOnlySoManyRequestsAtOnce) {
  const ReverseProxy proxy({.address = peer_.Address(),
                            .tls = TestServer::ClientTls(),
                            .max_exchanges = 2,
                            .seat_wait = 100ms,
                            .report = [](const Error&) {}});
  TestServer front(proxy);
  std::vector<std::unique_ptr<TestClient>> held = HeldRequests(front, 2);
  ASSERT_TRUE(Eventually([&] { return waiting_ == 2; }));

  const std::string request = "GET /show HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // The held requests have no body to cut short, so this one waits out the 100 ms and is refused.
  EXPECT_TRUE(front.Exchange(request).starts_with("HTTP/1.1 503"));
  held.clear();
  ASSERT_TRUE(Eventually([&] { return waiting_ == 0; }));
  // The proxy may give its places back slightly after the peer's handlers end; the 100 ms of
  // waiting bridge that.
  EXPECT_TRUE(front.Exchange(request).starts_with("HTTP/1.1 302"));
  EXPECT_GT(ReverseProxyOptions{}.max_exchanges, 0u);
  // The division is of integers: a server bound of 256 gives 85 * 2 = 170, and the default of 128
  // is below it.
  EXPECT_LT(ReverseProxyOptions{}.max_exchanges, ServerOptions{}.max_client_connections / 3 * 2);
}

// A client that holds its share of the places waits behind itself, and others are still served.
TEST_F(ReverseProxyTest, GivesOneClientOnlyItsShareOfThePlaces) {
  const ReverseProxy proxy({.address = peer_.Address(),
                            .tls = TestServer::ClientTls(),
                            .max_exchanges = 4,
                            .max_exchanges_of_one_client = 2,
                            .seat_wait = 300ms,
                            .report = [](const Error&) {}});
  TestServer front(proxy);
  std::vector<std::unique_ptr<TestClient>> held = HeldRequests(front, 4);
  // One client sends four requests, but its share is 2: two reach the peer and two stand in its
  // line, where each gives up after 300 ms.
  ASSERT_TRUE(Eventually([&] { return waiting_ == 2; }));

  // Its line holds two already.
  const std::string request = "GET /show HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  EXPECT_TRUE(front.Exchange(request + "\r\n").starts_with("HTTP/1.1 503"));
  // The relay of this host says whom it relays for.
  EXPECT_TRUE(
      front.Exchange(request + "X-Forwarded-For: 192.0.2.2\r\n\r\n").starts_with("HTTP/1.1 302"));
  EXPECT_EQ(waiting_, 2);
  held.clear();
  ASSERT_TRUE(Eventually([&] { return waiting_ == 0; }));
  EXPECT_LT(ReverseProxyOptions{}.max_exchanges_of_one_client, ReverseProxyOptions{}.max_exchanges);
}

TEST_F(ReverseProxyTest, CountsAnIPv6ClientByItsNetwork) {
  const ReverseProxy proxy({.address = peer_.Address(),
                            .tls = TestServer::ClientTls(),
                            .max_exchanges = 4,
                            .max_exchanges_of_one_client = 1,
                            .seat_wait = 100ms,
                            .report = [](const Error&) {}});
  TestServer front(proxy);
  TestClient held(front);
  held.Send("GET /wait HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: 2001:db8::1\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return waiting_ == 1; }));

  const std::string request = "GET /show HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  // The first 64 bits are those of the held request, so the network's one place is taken. In the
  // next request the fourth group differs, which makes it another client.
  EXPECT_TRUE(front.Exchange(request + "X-Forwarded-For: 2001:db8::2:3\r\n\r\n")
                  .starts_with("HTTP/1.1 503"));
  EXPECT_TRUE(front.Exchange(request + "X-Forwarded-For: 2001:db8:0:1::1\r\n\r\n")
                  .starts_with("HTTP/1.1 302"));
}

// Uploads that trickle would hold every place for as long as their clients like.
TEST_F(ReverseProxyTest, ANewcomerCutsShortTheSlowestUploadWhenEveryPlaceIsTaken) {
  const ReverseProxy proxy({.address = peer_.Address(),
                            .tls = TestServer::ClientTls(),
                            .max_exchanges = 4,
                            .max_exchanges_of_one_client = 2,
                            .seat_wait = 10s,
                            .report = [](const Error&) {}});
  TestServer front(proxy);
  std::vector<std::unique_ptr<TestClient>> stalled;
  // By the proxy's count these are two clients with two uploads each, as the IPv6 addresses share
  // a /64. They fill both shares and all 4 places, and each upload stalls after 2 of its 1000
  // bytes.
  for (const char* from : {"192.0.2.1", "192.0.2.1", "2001:db8::1", "2001:db8::2"}) {
    stalled.push_back(std::make_unique<TestClient>(front));
    stalled.back()->Send(fmt::format(
        "POST /drain HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: {}\r\nContent-Length: 1000\r\n\r\nab",
        from));
  }
  ASSERT_TRUE(Eventually([&] { return uploading_ == 4; }));

  // A client of its own, and one whose network holds its share already: neither waits.
  const std::string request = "GET /show HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  for (const char* from : {"192.0.2.3", "2001:db8::3"}) {
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(front.Exchange(fmt::format("{}X-Forwarded-For: {}\r\n\r\n", request, from))
                    .starts_with("HTTP/1.1 302"))
        << from;
    // Well under the 10 s of seat_wait, so the place came from an upload cut short, not from
    // waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << from;
  }
  // The first cut short any of the four, the second one of its own network's, unless the first
  // had.
  int cut = 0;
  // A client still uploading has no reply, so its Peek() runs into the 200 ms deadline and adds
  // nothing; one cut short finds a 502.
  for (const auto& client : stalled) {
    client->stream->SetDeadline(DeadlineAfter(200ms));
    const Result<std::string_view> reply = client->input.Peek();
    cut += reply && reply->starts_with("HTTP/1.1 502");
  }
  // If the first newcomer's cut hit the IPv6 network, that network holds 1 of its 2 places and the
  // second newcomer finds room: one cut. Otherwise its share is still full, and a second upload
  // goes.
  EXPECT_GE(cut, 1);
  EXPECT_LE(cut, 2);
  // A cut must reach the peer too, where the broken upload ends its handler: 3 or 2 remain.
  EXPECT_TRUE(Eventually([&] { return uploading_ == 4 - cut; }));
}

TEST_F(ReverseProxyTest, PassesUpgradesThrough) {
  // The word "early" leaves with the head, before the switch is agreed, so the proxy must pass on
  // what it has already buffered.
  client_->Send(
      "GET /upgrade HTTP/1.1\r\nHost: h\r\nConnection: upgrade\r\nUpgrade: echo\r\n\r\nearly ");
  EXPECT_EQ(client_->Receive().headers.Get("Upgrade"), "echo");

  client_->Send("late");
  // Closes one direction only: the proxy hands the end on to the peer and keeps relaying the echo
  // until the peer is done.
  client_->stream->CloseWrite();
  EXPECT_EQ(MUST(ReadAll(client_->input)), "early late");
}

TEST_F(ReverseProxyTest, AnswersBadGatewayWithoutABodyWhenThePeerHasGone) {
  client_->Send("GET /show HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client_->Receive().status, kFound);
  // The proxy may still hold the first request's connection. Whether it notices that this has
  // closed or tries it in vain, it goes on to dial, and that fails too.
  peer_.GetServer().Close();

  client_->Send("GET /show HTTP/1.1\r\nHost: h\r\n\r\n");
  const TestReply reply = client_->Receive();
  EXPECT_EQ(reply.status, kBadGateway);
  EXPECT_EQ(reply.body, "");
}

}  // namespace
}  // namespace velmor::http
