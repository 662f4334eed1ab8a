/*
 * Runs the client against servers on this machine. TestServer, often with the Mirror() handler,
 * parses requests and echoes them, so tests can compare what was sent; ScriptedServer writes fixed
 * bytes, for replies that are broken, endless or oddly worded. The tests then check the echoed
 * text, or the kind and wording of the error. Where order matters, promises, condition variables
 * and short sleeps bring connections into a known state before the call under test, and servers
 * are declared before the clients and tasks that use them.
 */
#include "net/http/client/client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/task.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "net/http/wire.h"
#include "net/listener.h"
#include "net/tls_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

using testing::Each;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Answers with the request as it arrived, and names the client's port in a header. "/redirect"
// answers with the status and location of its query.
Result<Response> Mirror(Request& request) {
  // The echo leaves out the protocol and puts the body right after the fields, with no blank line
  // between; the expected texts of the tests rely on that form.
  std::string text = fmt::format("{} {}\r\n", request.method, request.Target());
  // "Host" holds the server's address, which a fixed expected text could not contain.
  request.headers.Remove("Host");
  request.headers.AppendTo(text);
  Response response{.body = text + TRY(request.ReadBody())};
  // The client's port tells connections apart: two replies with the same port came over the same
  // connection.
  response.headers.Set("Port", std::to_string(request.client->port));
  // The echo stays in the body, and only status and location change, so a test can look at a
  // redirect that was not followed as at any reply.
  if (request.Path() == "/redirect") {
    response.status = std::stoi(request.QueryValue("status"));
    response.headers.Set("Location", request.QueryValue("to"));
  }
  return response;
}

// The lambda keeps its own copy of the text and each opening starts a new reader, so the body can
// be sent again after a 307. The length is passed on unchecked: none means chunks, and a wrong one
// is used on purpose below.
RequestBody Streamed(const std::string& text, std::optional<uint64_t> length = std::nullopt) {
  return RequestBody::Reopenable([text] { return std::make_unique<StringReader>(text); }, length);
}

// Answers the head of each request with fixed bytes, and then closes the connection; or, when
// `endless` is given, goes on to write it again and again for as long as the client reads.
class ScriptedServer {
 public:
  ScriptedServer(net::Listener listener, std::string reply, std::string endless = {})
      : listener_(std::move(listener)) {
    MUST(tasks_.Spawn([this, reply, endless](const Context& context) -> Status {
      while (true) {
        // The stream lives for one round of the loop, so its end closes the connection. That is
        // what ends a reply that announces no length.
        const auto stream = TRY(listener_.Accept(context));
        // Lines are read until one has no more than two bytes, the "\r\n" that ends the head. A
        // request's body is not read.
        BufferedReader input(*stream);
        while (TRY(input.ReadLine()).size() > 2) continue;
        // An error here, or in reading the head, ends the task, and no further connection is
        // served. An endless write that fails only ends its loop, and the next client is accepted.
        TRY(stream->Write(reply));
        while (!endless.empty() && stream->Write(endless)) TRY(context.Check());
      }
    }));
  }
  // Port 0 lets the system choose a free port, which Url() reads back from the listener.
  explicit ScriptedServer(std::string reply, std::string endless = {})
      : ScriptedServer(MUST(net::Listener::Tcp("127.0.0.1:0")), std::move(reply),
                       std::move(endless)) {}

  std::string Url() const { return fmt::format("http://127.0.0.1:{}/", listener_.Port()); }

 private:
  // Declared before `tasks_` and therefore destroyed after it, since the task accepts connections
  // on it.
  net::Listener listener_;
  TaskGroup tasks_;
};

// GoogleTest builds a new fixture for each test, so neither connections nor cookies of `client_`
// pass from one test to another.
class ClientTest : public testing::Test {
 protected:
  // Gives the last request of the chain as the mirror saw it, since redirects have been followed
  // by then.
  std::string Seen(const ClientRequest& request) { return MUST(client_.Fetch({}, request)).body; }

  std::string Redirect(int status, const std::string& to) {
    // The target may itself hold characters such as '&' or '?', so it is escaped to arrive as one
    // query value.
    return server_.Url(fmt::format("/redirect?status={}&to={}", status, net::EscapeQuery(to)));
  }

  // Bodies pass whole, whatever their size.
  TestServer server_{Mirror, TestServer::kPlain, {.max_body_size = 1 << 30}};
  Client client_{{.timeout = 30s}};
};

// Whole echoes are compared, so a header that the client or libcurl added by itself would fail the
// test. The first case shows that "/a/../b//c%2F" is not tidied, that the fragment is dropped, and
// that in the query only the space is escaped while "%zz" stays.
TEST_F(ClientTest, SendsExactlyWhatItWasGiven) {
  const std::string url = server_.Url("/");
  // Texts with a NUL need their length spelled out, or they would end there. The 29 is 7 for "GET
  // /\r\n", 19 for "Content-Length: 3\r\n" and 3 for the body.
  const struct {
    ClientRequest request;
    std::string_view expected;
  } cases[] = {
      {{.url = server_.Url("/a/../b//c%2F?x=%zz y#part")}, "GET /a/../b//c%2F?x=%zz%20y\r\n"},
      {{.url = url, .headers = {{"X-A", "1"}, {"X-A", "2"}, {"Accept", ""}}},
       "GET /\r\nX-A: 1\r\nX-A: 2\r\nAccept: \r\n"},
      {{.url = url, .body = std::string("a\0b", 3)},
       std::string_view("GET /\r\nContent-Length: 3\r\na\0b", 29)},
      {{.method = "PUT", .url = url, .headers = {{"Content-Length", "9"}}},
       "PUT /\r\nContent-Length: 0\r\n"},
      {{.method = "DELETE", .url = url, .body = Streamed("abc", 3)},
       "DELETE /\r\nContent-Length: 3\r\nabc"},
      {{.method = "POST", .url = url, .body = Streamed("abc")},
       "POST /\r\nTransfer-Encoding: chunked\r\nabc"},
      {{.method = "HEAD", .url = url}, ""},
      {{.url = "http://ann:secret@" + server_.Address()},
       "GET /\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n"},
  };
  // The reply to HEAD has no body and so no echo; that case shows only that the call succeeds
  // without waiting for one.
  for (const auto& [request, expected] : cases) EXPECT_EQ(Seen(request), expected);
}

TEST_F(ClientTest, RefusesWhatIsNoHttpRequest) {
  // In order: a foreign scheme, a missing host, a bad escape in the path, and a method that is no
  // token. The same "%zz" is accepted in a query, as the test above shows.
  for (const ClientRequest& request : {ClientRequest{.url = "file:///etc/passwd"},
                                       {.url = "http:///path"},
                                       {.url = "http://host/%zz"},
                                       {.method = "GET / HTTP/1.1\r\n", .url = server_.Url()}}) {
    EXPECT_TRUE(client_.Send({}, request).Is(kErrInvalidRequest)) << request.url;
  }
}

TEST_F(ClientTest, ReadsTheHeadInTheServersOwnWords) {
  // The 103 is an interim reply: its status and its "Link" must not show up in the final head. The
  // line that begins with a space continues the field before it, which makes "1 2" of "A: 1".
  const ScriptedServer server(
      "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
      "HTTP/1.0 404 Gone Fishing\r\nA: 1\r\n 2\r\na:3\r\nContent-Length: 2\r\n\r\nok");
  const Reply reply = MUST(client_.Fetch({}, {.url = server.Url()}));
  EXPECT_EQ(reply.protocol, "HTTP/1.0");
  EXPECT_EQ(reply.StatusText(), "404 Gone Fishing");
  // "A" and "a" stay two fields, in their order and spelling, and are not merged.
  EXPECT_EQ(reply.headers, Headers({{"A", "1 2"}, {"a", "3"}, {"Content-Length", "2"}}));
  EXPECT_EQ(reply.content_length, 2);
  EXPECT_EQ(reply.body, "ok");
}

TEST_F(ClientTest, AReplyThatIsCutShortFails) {
  // The cuts are three of nine announced bytes, a chunked body without its closing chunk of size
  // zero, and a head that stops within a field name. Each time the server just closes, which must
  // not pass for the end of the reply.
  for (const char* reply : {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
                            "HTTP/1.1 200 OK\r\nContent-Le"}) {
    const ScriptedServer server(reply);
    EXPECT_TRUE(client_.Fetch({}, {.url = server.Url()}).Is(kErrUnexpectedEnd)) << reply;
  }
}

TEST_F(ClientTest, RefusesAReplyWhoseEndCouldBeReadInTwoPlaces) {
  // If client and server disagreed on where a body ends, the bytes left over could be read as the
  // start of the next reply on a kept connection.
  const std::string start = "HTTP/1.1 200 OK\r\n";
  for (const std::string_view fields : {
           "Content-Length: 2\r\nContent-Length: 7\r\n",
           "Content-Length: 2, 7\r\n",
           "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n",
           "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n",
           "Content-Length: +2\r\n",
           "Content-Length: 0x2\r\n",
           "Content-Length: 2 7\r\n",
       }) {
    // The bytes after the head make sense under each reading: "ok" in chunks, "2\r" as a body of
    // two bytes, "2\r\nok\r\n" as one of seven. A client that settled for one of them would report
    // success.
    const ScriptedServer server(start + std::string(fields) + "\r\n2\r\nok\r\n0\r\n\r\n");
    const Result<Reply> reply = client_.Fetch({}, {.url = server.Url()});
    EXPECT_TRUE(reply.Is(kErrMalformedMessage)) << fields << ": " << ErrorText(reply);
    EXPECT_THAT(ErrorText(reply), HasSubstr("Content-Length")) << fields;
  }

  // One length given twice is that length.
  for (const std::string_view fields :
       {"Content-Length: 2\r\nContent-Length: 2\r\n", "Content-Length: 2, 2\r\n"}) {
    const ScriptedServer server(start + std::string(fields) + "\r\nok");
    const Reply reply = MUST(client_.Fetch({}, {.url = server.Url()}));
    EXPECT_EQ(reply.body, "ok") << fields;
    EXPECT_EQ(reply.content_length, 2) << fields;
  }
}

// Replies that carry no body, whatever length they announce, are whole without one.
TEST_F(ClientTest, AReplyWithoutABodyIsNotHeldToTheLengthItAnnounces) {
  const std::string large = fmt::format("{}", size_t{20} << 20);  // Past the reply bound.
  struct Case {
    std::string method;
    std::string head;
    std::optional<uint64_t> length;
  };
  // HEAD hands the announced length on to the caller, even 20 MiB. A 304 reports 0 instead, and so
  // passes the check in Send() that refuses replies announced as longer than the bound.
  for (const Case& known : std::vector<Case>{
           {"HEAD", "200 OK\r\nContent-Length: " + large, size_t{20} << 20},
           {"HEAD", "200 OK\r\nContent-Length: 5\r\nContent-Length: 5", 5},
           {"HEAD", "200 OK\r\nTransfer-Encoding: chunked", std::nullopt},
           {"GET", "304 Not Modified\r\nContent-Length: " + large, 0},
           {"GET", "204 No Content\r\nContent-Length: 0", 0},
       }) {
    // The server closes after the head, so a client that still expected a body would fail here
    // with a reply cut short.
    const ScriptedServer server("HTTP/1.1 " + known.head + "\r\n\r\n");
    const Result<Reply> reply = client_.Fetch({}, {.method = known.method, .url = server.Url()});
    ASSERT_TRUE(reply) << known.head << ": " << ErrorText(reply);
    EXPECT_EQ(reply->body, "") << known.head;
    EXPECT_EQ(reply->content_length, known.length) << known.head;
  }
}

TEST_F(ClientTest, AFailureNamesTheServerButNoSecret) {
  // The listener lives only for this statement and leaves behind a port on which nobody listens.
  const uint16_t port = MUST(net::Listener::Tcp("127.0.0.1:0")).Port();
  const auto reply =
      client_.Fetch({}, {.url = fmt::format("http://a:b@127.0.0.1:{}/x?key=1", port)});
  // The whole text is compared, not a part of it, so credentials or a query that appeared anywhere
  // in it would fail the test.
  EXPECT_EQ(ErrorText(reply),
            fmt::format("GET \"http://127.0.0.1:{}/x\": connect: connection refused", port));
  // The system's error number has to survive the wrapping that Blame() does, for callers that
  // decide by it.
  EXPECT_EQ(ErrorNumber(reply.error()), ECONNREFUSED);
}

TEST_F(ClientTest, StreamsLargeBodiesAndChecksTheDeclaredLength) {
  // Ten million bytes, sent in chunks. The echo stays below the default reply bound of 16,777,216
  // bytes, so raising the size much further would fail for that reason.
  const std::string large = Repeat("0123456789", 1'000'000);
  ClientRequest request{.method = "POST", .url = server_.Url(), .body = Streamed(large)};
  EXPECT_TRUE(Seen(request).ends_with(large));

  // "abc" has three bytes, so the body runs past a declared 2 and falls short of a declared 4.
  // Both have to fail, because the Content-Length has been promised to the server.
  for (const uint64_t declared : {2, 4}) {
    request.body = Streamed("abc", declared);
    EXPECT_THAT(ErrorText(client_.Fetch({}, request)), HasSubstr("not the declared"));
  }
}

TEST_F(ClientTest, FollowsRedirects) {
  // It differs from `server_` in its port alone, which is enough to make it another server for
  // credentials.
  const TestServer other(Mirror);
  // A 303 turns the POST into a GET without body or "Content-Type". "next" is resolved against
  // "/redirect" on the same server, so "Authorization" goes along.
  ClientRequest request{.method = "POST",
                        .url = Redirect(kSeeOther, "next"),
                        .headers = {{"Authorization", "a"}, {"Content-Type", "t"}},
                        .body = Streamed("abc", 3)};
  EXPECT_EQ(Seen(request), "GET /next\r\nAuthorization: a\r\n");

  // A 307 keeps method, body and "Content-Type", but the other server must not see
  // "Authorization". The caller's request still has that header, since Send() changes only its own
  // copy in the Hop.
  request.url = Redirect(kTemporaryRedirect, other.Url("/next"));
  EXPECT_EQ(Seen(request), "POST /next\r\nContent-Type: t\r\nContent-Length: 3\r\nabc");

  // This body can be read only once and is spent on the first exchange, so the 307 itself comes
  // back, as a reply and not as an error.
  request.body = RequestBody::Once(std::make_unique<StringReader>("abc"));
  EXPECT_EQ(MUST(client_.Fetch({}, request)).status, kTemporaryRedirect);

  EXPECT_EQ(
      MUST(client_.Fetch({}, {.url = Redirect(kFound, "/"), .follow_redirects = false})).status,
      kFound);
  EXPECT_THAT(ErrorText(client_.Fetch({}, {.url = Redirect(kFound, "file:///etc/passwd")})),
              HasSubstr("unsupported protocol scheme \"file\""));

  // "/" leads back to the same server, which gives the same answer on each new connection, so only
  // the client's count ends the chain.
  const ScriptedServer loop("HTTP/1.0 302 Found\r\nLocation: /\r\n\r\n");
  EXPECT_THAT(ErrorText(client_.Fetch({}, {.url = loop.Url()})),
              HasSubstr("stopped after 10 redirects"));
}

TEST_F(ClientTest, FollowsOnlyTheRedirectsThatItsPolicyAllows) {
  const TestServer secure(Mirror, TestServer::kTls);
  const TestServer other(Mirror, TestServer::kTls);
  const Client careful(
      {.tls = TestServer::ClientTls(), .redirects = RedirectPolicy::kSameHostSecure});
  // Redirect() starts at the plain server of the fixture; these cases need one that starts under
  // TLS.
  const auto redirect = [&](const TestServer& from, std::string_view to) {
    return from.Url(fmt::format("/redirect?status=302&to={}", net::EscapeQuery(to)));
  };
  // A 302 does no harm to a GET, which stays the same request, so the strict policy follows it on
  // the same host.
  EXPECT_EQ(MUST(careful.Fetch({}, {.url = redirect(secure, "/next")})).body, "GET /next\r\n");
  // A call that carries a body is followed only where it goes on as it is: one that became a GET
  // to a page that answers would count as done with its body never delivered.
  for (const int status : {301, 302, 303}) {
    const Result<Reply> reply =
        careful.Fetch({}, {.method = "POST",
                           .url = secure.Url(fmt::format("/redirect?status={}&to=%2Fnext", status)),
                           .body = Streamed("abc", 3)});
    EXPECT_TRUE(reply.Is(kErrRedirectRefused)) << status;
    EXPECT_THAT(ErrorText(reply), HasSubstr("refused a redirect that would send POST as GET"));
  }
  // The same POST passes with a 307, which shows that it was the loss of the body that was refused
  // above, not the method.
  EXPECT_EQ(MUST(careful.Fetch({}, {.method = "POST",
                                    .url = secure.Url("/redirect?status=307&to=%2Fnext"),
                                    .body = Streamed("abc", 3)}))
                .body,
            "POST /next\r\nContent-Length: 3\r\nabc");
  // Another port, the step down to plain HTTP on the same address, and a plain server that
  // redirects to itself: the last is refused too, because the policy wants the hop it starts from
  // to be secure as well.
  const struct {
    std::string from, to;
  } refused[] = {
      {redirect(secure, other.Url("/next")), "https://" + other.Address()},
      {redirect(secure, ReplaceAll(secure.Url("/next"), "https:", "http:")),
       "http://" + secure.Address()},
      {Redirect(kFound, "/next"), "http://" + server_.Address()},
  };
  for (const auto& [from, to] : refused) {
    const Result<Reply> reply = careful.Fetch({}, {.url = from});
    EXPECT_TRUE(reply.Is(kErrRedirectRefused)) << from;
    // The text ends in the target that was refused, while the URL in front of it is the one that
    // sent the redirect.
    EXPECT_THAT(ErrorText(reply), HasSubstr("refused a redirect to " + to));
  }
}

// A request to a service whose secret travels in a header of its own, which the client cannot know
// to drop, asks for the careful policy itself; a client's careful policy holds for every request.
TEST_F(ClientTest, ARequestTightensTheRedirectPolicyButNeverLoosensIt) {
  const TestServer secure(Mirror, TestServer::kTls);
  const TestServer other(Mirror, TestServer::kTls);
  const Client trusting({.tls = TestServer::ClientTls()});
  const Client careful(
      {.tls = TestServer::ClientTls(), .redirects = RedirectPolicy::kSameHostSecure});
  // Each URL breaks one rule only. This one leaves the host but keeps the POST with its 307; the
  // next stays on the host, but its 302 would turn the POST into a GET.
  const std::string elsewhere =
      secure.Url(fmt::format("/redirect?status=307&to={}", net::EscapeQuery(other.Url("/next"))));
  const std::string as_get = secure.Url("/redirect?status=302&to=%2Fnext");

  for (const std::string& url : {elsewhere, as_get}) {
    // Send() takes the stricter of the client's and the request's policies. The three calls go
    // through strict on the request, strict on neither, and strict on the client, and only the
    // middle one is followed.
    const ClientRequest request{.method = "POST",
                                .url = url,
                                .body = Streamed("abc", 3),
                                .redirects = RedirectPolicy::kSameHostSecure};
    EXPECT_TRUE(trusting.Fetch({}, request).Is(kErrRedirectRefused)) << url;
    EXPECT_TRUE(MUST(trusting.Fetch({}, {.method = "POST", .url = url, .body = Streamed("abc", 3)}))
                    .IsSuccess())
        << url;
    EXPECT_TRUE(careful
                    .Fetch({}, {.method = "POST",
                                .url = url,
                                .body = Streamed("abc", 3),
                                .redirects = RedirectPolicy::kAny})
                    .Is(kErrRedirectRefused))
        << url;
  }
}

// The server streams for as long as it is read, and the client stops at its bound.
TEST_F(ClientTest, BoundsTheReplyItReadsAndTheRateAtWhichTheBodyComes) {
  // The loop ends when a write fails because the client has closed its connection; TRY then leaves
  // the handler.
  const TestServer endless([](Request&) {
    return StreamResponse("text/plain", [](BodyWriter& body) -> Status {
      const std::string piece(1 << 16, 'x');
      while (true) TRY(body.Write(piece));
    });
  });
  // The bound of 1 MiB is sixteen pieces of 64 KiB. Those would still pass, and the first byte
  // after them does not.
  const Client bounded({.timeout = 30s, .reply_limit = 1 << 20});
  EXPECT_TRUE(bounded.Fetch({}, {.url = endless.Url()}).Is(kErrTooLarge));
  StreamedReply streamed = MUST(bounded.Send({}, {.url = endless.Url()}));
  EXPECT_TRUE(std::move(streamed).Collect().Is(kErrTooLarge));

  // The default bound holds whoever reads the body, and a request may name another, either way.
  const Client plain({.timeout = 30s});
  const ClientRequest endless_request{.url = endless.Url()};
  const Result<Reply> fetched = plain.Fetch({}, endless_request);
  EXPECT_TRUE(fetched.Is(kErrTooLarge));
  EXPECT_THAT(ErrorText(fetched),
              HasSubstr(fmt::format("reply too large: more than {} bytes", kDefaultReplyLimit)));
  // Reads the body without Collect(), so here it is the wrapper that Send() put around the body
  // that stops the reading.
  EXPECT_TRUE(ReadAll(*MUST(plain.Send({}, endless_request)).body).Is(kErrTooLarge));
  EXPECT_TRUE(MUST(Client({.reply_limit = 0}).Send({}, endless_request)).reply_limit ==
              kDefaultReplyLimit);
  ClientRequest larger = endless_request;
  // Raises the bound from the client's 1 MiB to 32 MiB. One byte more than the default of 16 MiB
  // can then be read, and the rest fails once 32 MiB are passed.
  larger.reply_limit = kDefaultReplyLimit * 2;
  StreamedReply more = MUST(bounded.Send({}, larger));
  EXPECT_OK(ReadExactly(*more.body, kDefaultReplyLimit + 1));
  EXPECT_TRUE(ReadAll(*more.body).Is(kErrTooLarge));
  // Collect() narrows the bound and never widens it.
  EXPECT_TRUE(MUST(bounded.Send({}, endless_request)).Collect(1 << 30).Is(kErrTooLarge));
  // The other direction: the request narrows the 16 MiB of `plain` to 1000 bytes.
  larger.reply_limit = 1000;
  EXPECT_TRUE(MUST(plain.Send({}, larger)).Collect().Is(kErrTooLarge));

  // A reply announced too long fails before its body is read.
  const TestServer announced(
      [](Request&) -> Result<Response> { return Response{.body = std::string(2000, 'x')}; });
  // One byte below the announced 2000, so Send() itself fails. With 2000 the same reply passes, as
  // only a length above the bound is refused.
  ClientRequest small{.url = announced.Url(), .reply_limit = 1999};
  const Result<StreamedReply> refused = plain.Send({}, small);
  EXPECT_TRUE(refused.Is(kErrTooLarge));
  EXPECT_THAT(ErrorText(refused), HasSubstr("reply too large: more than 1999 bytes"));
  small.reply_limit = 2000;
  EXPECT_EQ(MUST(plain.Fetch({}, small)).body.size(), 2000u);

  // One byte every 20 ms, for ever: a trickle that no overall time-out bounds.
  const TestServer trickle([](Request& request) {
    return StreamResponse("text/plain",
                          [context = request.GetContext()](BodyWriter& body) -> Status {
                            while (true) {
                              TRY(body.Write("x"));
                              // Without the flush the bytes could gather in a buffer and leave
                              // together, and the trickle would be none.
                              TRY(body.Flush());
                              TRY(context.Sleep(20ms));
                            }
                          });
  });
  // At one byte in 20 ms about ten arrive in a window of 200 ms, far from the 1000 asked for. The
  // client has no time-out, so only this rate can end the call.
  const Client patient({.minimum_rate = {.bytes = 1000, .window = 200ms}});
  const Result<Reply> reply = patient.Fetch({}, {.url = trickle.Url()});
  EXPECT_TRUE(reply.Is(kErrDeadlineExceeded));
  EXPECT_THAT(ErrorText(reply), HasSubstr("slower than 1000 bytes in 200ms"));
  // A body that keeps up passes, however long it takes its reader.
  StreamedReply read_slowly = MUST(patient.Send({}, {.url = server_.Url("/slowly")}));
  std::this_thread::sleep_for(300ms);
  EXPECT_OK(std::move(read_slowly).Collect());
}

// One header line without end, or header lines without end: the head is bounded as the body is.
TEST_F(ClientTest, BoundsTheHeadOfTheReply) {
  const Client client({.timeout = 30s});
  // The cases meet different limits. The first is a single line that outgrows what libcurl takes;
  // in the second each line has 210 bytes, and it takes about 1,250 of them to pass the 262,144 of
  // kReplyHeadLimit. Both must end in the same error.
  const struct {
    std::string_view name;
    std::string endless;
  } cases[] = {{"one endless line", std::string(1 << 16, 'x')},
               {"endless lines", "X-More: " + std::string(200, 'x') + "\r\n"}};
  for (const auto& [name, endless] : cases) {
    const ScriptedServer server("HTTP/1.1 200 OK\r\nX-Endless: ", endless);
    const Result<StreamedReply> sent = client.Send({}, {.url = server.Url()});
    EXPECT_TRUE(sent.Is(kErrTooLarge)) << name << ": " << ErrorText(sent);
    EXPECT_THAT(ErrorText(sent), HasSubstr("reply head too large")) << name;
  }

  // A head near the bound passes whole.
  const std::string value(100'000, 'x');
  const ScriptedServer large(
      fmt::format("HTTP/1.1 200 OK\r\nX-A: {0}\r\nX-B: {0}\r\nContent-Length: 2\r\n\r\nok", value));
  const Reply reply = MUST(client.Fetch({}, {.url = large.Url()}));
  // EXPECT_EQ would print strings of 100,000 characters on a failure.
  EXPECT_TRUE(reply.headers.Get("X-A") == value && reply.headers.Get("X-B") == value);
  EXPECT_EQ(reply.body, "ok");
}

TEST_F(ClientTest, KeepsConnectionsForEveryThread) {
  const TestServer server(Mirror, TestServer::kTls);
  const Client client({.tls = TestServer::ClientTls()});
  // Equal ports in two replies mean that one connection served both requests.
  const auto port = [&](const Context& context) -> Result<std::string> {
    return std::string(TRY(client.Fetch(context, {.url = server.Url()})).headers.Get("Port"));
  };
  const std::string first = MUST(port({}));

  // The first Fetch() has read its whole reply, so its connection is idle by now and free for
  // another thread to take.
  TaskGroup other_thread;
  ASSERT_OK(other_thread.Spawn([&](const Context& context) { EXPECT_EQ(port(context), first); }));
  ASSERT_OK(other_thread.Wait());
}

TEST_F(ClientTest, TriesAgainAConnectionThatAServerAtItsBoundCutBeforeTheRequestWentOut) {
  std::promise<void> entered;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // Counts the requests that reach the handler. A connection that is cut during its handshake
  // leaves no trace here.
  std::atomic<int> calls = 0;
  // Takes one connection from an address; the first request holds it until released.
  const TestServer server(
      [&](Request&) -> Result<Response> {
        // Only the first call may touch `entered`, since a second set_value() on a promise throws.
        if (calls++ == 0) {
          entered.set_value();
          released.wait();
        }
        return Response{.body = "served"};
      },
      TestServer::kTls, {.max_client_connections = 1});
  const Client plain({.tls = TestServer::ClientTls()});
  const Client patient({.tls = TestServer::ClientTls(), .retry_cut_connections = true});
  const auto served = [&](const Client& client, const Context& context) -> Result<std::string> {
    return TRY(client.Fetch(context,
                            {.method = "POST", .url = server.Url(), .body = std::string("x")}))
        .body;
  };

  TaskGroup first;
  ASSERT_OK(
      first.Spawn([&](const Context& context) { EXPECT_EQ(served(plain, context), "served"); }));
  // Makes sure that the only place is taken before the other clients try; otherwise they might be
  // served at once.
  entered.get_future().wait();

  // Without the option the cut connection is an error at once.
  EXPECT_FALSE(served(plain, {}));
  const Deadline started = std::chrono::steady_clock::now();
  // It waits for room no longer than its context allows.
  const Result<std::string> late = served(patient, Context().WithTimeout(500ms));
  EXPECT_FALSE(late);
  EXPECT_THAT(ErrorText(late), HasSubstr("POST"));
  // The context ends after 500 ms. Five seconds leave room for a slow machine and are still well
  // below the 30 seconds for which retries may go on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Neither failed call got as far as the handler, so trying again does not carry out a POST
  // twice.
  EXPECT_EQ(calls, 1);

  TaskGroup waiting;
  ASSERT_OK(waiting.Spawn(
      [&](const Context& context) { EXPECT_EQ(served(patient, context), "served"); }));
  // Gives the waiting client time to be cut at least once, so that its success comes from a retry
  // and not from a place that was already free.
  ASSERT_OK(Context().Sleep(300ms));
  release.set_value();
  ASSERT_OK(first.Wait());
  ASSERT_OK(waiting.Wait());
  // The blocked request and the one that waited, each handled once.
  EXPECT_EQ(calls, 2);

  // A server that is not listening is not waited for.
  const uint16_t closed = MUST(net::Listener::Tcp("127.0.0.1:0")).Port();
  const Deadline refused = std::chrono::steady_clock::now();
  EXPECT_FALSE(patient.Fetch({}, {.url = fmt::format("https://127.0.0.1:{}/", closed)}));
  EXPECT_LT(std::chrono::steady_clock::now() - refused, 5s);
}

TEST_F(ClientTest, SendsOnlySoManyRequestsToOneServerAtATime) {
  std::mutex mutex;
  std::condition_variable changed;
  int under_way = 0;
  int most = 0;
  bool released = false;
  const TestServer server(
      [&](Request&) -> Result<Response> {
        // The counters are shared by the handler's threads and the test, so all of them use this
        // lock.
        std::unique_lock lock(mutex);
        most = std::max(most, ++under_way);
        changed.notify_all();
        // Waiting gives the lock back, so a further request could enter and be counted; that is
        // how one too many would be noticed.
        changed.wait(lock, [&] { return released; });
        --under_way;
        return Response{.body = "served"};
      },
      TestServer::kTls);
  const Client client({.tls = TestServer::ClientTls(), .max_connections_per_server = 2});

  TaskGroup callers;
  // Five callers for two places: three have to wait in the client until a request ends.
  for (int index = 0; index < 5; ++index) {
    ASSERT_OK(callers.Spawn([&](const Context& context) {
      EXPECT_EQ(MUST(client.Fetch(context, {.url = server.Url()})).body, "served");
    }));
  }
  {
    std::unique_lock lock(mutex);
    // Once both places are known to be taken, the request below is sure to find none and must run
    // into its time limit.
    changed.wait(lock, [&] { return under_way == 2; });
  }
  // One more waits for room no longer than its context allows.
  EXPECT_TRUE(
      client.Fetch(Context().WithTimeout(200ms), {.url = server.Url()}).Is(kErrDeadlineExceeded));
  {
    const std::lock_guard lock(mutex);
    // Set under the lock, so that a handler between its check and its wait cannot miss the
    // notification.
    released = true;
    changed.notify_all();
  }
  ASSERT_OK(callers.Wait());
  // More than two would break the bound, and fewer would mean that the requests had gone one after
  // another.
  EXPECT_EQ(most, 2);
}

TEST_F(ClientTest, ANewConnectionResumesTheSessionOfAnotherUnlessACertificateIsPinned) {
  std::promise<void> entered, release;
  const std::shared_future<void> released = release.get_future().share();
  // The test makes the server's context itself because it needs it later, to ask OpenSSL how many
  // sessions were resumed.
  const net::TlsContext tls =
      MUST(net::TlsContext::ForServer({.identity = TestServer::Identity()}));
  Server server([&](Request& request) -> Result<Response> {
    if (request.Path() == "/wait") {
      entered.set_value();
      released.wait();
    }
    return Mirror(request);
  });
  const auto let_go = [&](auto*) { release.set_value(); };
  // Used for its deleter, which deletes nothing but sets `release`. It runs before `server`,
  // declared earlier, is destroyed, and also when an ASSERT leaves the test early, so the handler
  // does not wait for ever.
  const std::unique_ptr<Server, decltype(let_go)> answers_at_the_end(&server, let_go);
  const std::string url =
      fmt::format("https://127.0.0.1:{}/", MUST(server.Listen("127.0.0.1:0", tls)));
  const auto resumed = [&] { return SSL_CTX_sess_hits(tls.Native().get()); };
  const Client client({.tls = TestServer::ClientTls()});

  ASSERT_OK(client.Fetch({}, {.url = url}));
  // The first handshake has no earlier session to build on.
  EXPECT_EQ(resumed(), 0);

  // While that connection waits for its reply, a request needs another.
  TaskGroup waiting;
  // This request takes the kept connection and holds it, since the handler blocks on "/wait".
  ASSERT_OK(waiting.Spawn([&](const Context& context) -> Status {
    TRY(client.Fetch(context, {.url = url + "wait"}));
    return {};
  }));
  entered.get_future().wait();
  // "Connection: close" keeps this second connection from being reused. Its handshake is the one
  // that resumes, which brings the count to 1.
  ASSERT_OK(client.Fetch({}, {.url = url, .headers = {{"Connection", "close"}}}));
  EXPECT_EQ(resumed(), 1);

  // A resumed session shows no certificate, so one accepted for its pin is not taken for another.
  const Client pinning;
  // Closing after each call forces a handshake for the next. On a kept connection no certificate
  // would be checked, and the test would show nothing about sessions.
  const auto pinned = [&](std::string certificate) {
    return pinning.Fetch({}, {.url = url,
                              .headers = {{"Connection", "close"}},
                              .loopback_certificate = std::move(certificate)});
  };
  ASSERT_OK(pinned(TestServer::Identity().certificate));
  // The wrong pin has to fail although a session from the right one exists; had that been resumed,
  // the call would have succeeded.
  EXPECT_THAT(ErrorText(pinned(net::MakeTestCertificate().certificate)), HasSubstr("certificate"));
}

TEST_F(ClientTest, AKeptConnectionServesOnlyRequestsUnderItsOwnPin) {
  const TestServer server(Mirror, TestServer::kTls);
  const std::string own = TestServer::Identity().certificate;
  const Client client;
  // Without a value the client's own option applies, and this client names no certificate.
  const auto fetch = [&](std::optional<std::string> pin) {
    return client.Fetch({}, {.url = server.Url(), .loopback_certificate = std::move(pin)});
  };
  // Leaves a connection open in the pool that the next two calls could reach but must not use. The
  // last call shows that the right pin still works after their failures.
  ASSERT_OK(fetch(own));
  EXPECT_THAT(ErrorText(fetch(net::MakeTestCertificate().certificate)), HasSubstr("certificate"));
  EXPECT_THAT(ErrorText(fetch(std::nullopt)), HasSubstr("certificate"));
  EXPECT_OK(fetch(own));
}

TEST_F(ClientTest, TrustsOnlyWhatItWasToldTo) {
  const TestServer server(Mirror, TestServer::kTls);
  // Makes a new client for each call, so that a connection kept from a success cannot hide a
  // handshake that ought to fail.
  const auto fetch = [&](const net::TlsClientOptions& options) {
    return Client({.tls = MUST(net::TlsContext::ForClient(options))})
        .Fetch({}, {.url = server.Url()});
  };
  EXPECT_OK(fetch({.roots = TestServer::Identity().certificate}));
  EXPECT_OK(fetch({.verify = false}));
  EXPECT_THAT(ErrorText(fetch({.roots = net::MakeTestCertificate().certificate})),
              HasSubstr("certificate"));
  // This client was given no context and falls back on the system's roots, which do not know the
  // test's certificate.
  EXPECT_THAT(ErrorText(client_.Fetch({}, {.url = server.Url()})), HasSubstr("certificate"));
}

TEST_F(ClientTest, AcceptsTheLoopbackCertificateUnderAnyNameAndChecksAllOthers) {
  const TestServer server(Mirror, TestServer::kTls);
  const std::string own = TestServer::Identity().certificate;
  // A certificate that this server does not hold; it stands for the wrong pin or the wrong root.
  const std::string other = net::MakeTestCertificate().certificate;
  const auto fetch = [&](std::string_view host, const std::string& pin, const std::string& roots) {
    return Client({.tls = MUST(net::TlsContext::ForClient({.roots = roots})),
                   .loopback_certificate = pin})
        .Fetch({}, {.url = ReplaceAll(server.Url(), "127.0.0.1", host)});
  };

  // The server is reached under this spelling too, but its certificate does not name it.
  constexpr std::string_view kUnnamed = "[::ffff:127.0.0.1]";
  // The right pin is enough even where the name does not fit. The right root is enough only where
  // it does, and with neither the call fails.
  EXPECT_OK(fetch(kUnnamed, own, other));
  EXPECT_OK(fetch("127.0.0.1", other, own));
  EXPECT_THAT(ErrorText(fetch(kUnnamed, other, own)), HasSubstr("certificate"));
  EXPECT_THAT(ErrorText(fetch("127.0.0.1", other, other)), HasSubstr("certificate"));

  // A request may bring a certificate of its own, in place of the client's.
  const std::string unnamed = ReplaceAll(server.Url(), "127.0.0.1", kUnnamed);
  // The request's certificate replaces the client's and is not added to it: the second call fails
  // although the client's own pin is the right one.
  EXPECT_OK(Client({.loopback_certificate = other})
                .Fetch({}, {.url = unnamed, .loopback_certificate = own}));
  EXPECT_THAT(ErrorText(Client({.loopback_certificate = own})
                            .Fetch({}, {.url = unnamed, .loopback_certificate = other})),
              HasSubstr("certificate"));
}

TEST_F(ClientTest, GivesUpOnASilentServer) {
  // Nobody accepts on this listener, but the system still completes the TCP connection, so the
  // client connects and then hears nothing.
  const net::Listener silent = MUST(net::Listener::Tcp("127.0.0.1:0"));
  const std::string address = fmt::format("127.0.0.1:{}", silent.Port());
  EXPECT_TRUE(
      Client({.timeout = 50ms}).Fetch({}, {.url = "http://" + address}).Is(kErrDeadlineExceeded));
  // The limit for the handshake ends this long before the client's 30 seconds, and the text says
  // which of them it was.
  EXPECT_THAT(
      ErrorText(client_.Fetch({}, {.url = "https://" + address, .handshake_timeout = 50ms})),
      HasSubstr("TLS handshake timeout"));
}

TEST_F(ClientTest, AReplyTimeOutBoundsTheWaitForTheHeadButNotTheBody) {
  const net::Listener silent = MUST(net::Listener::Tcp("127.0.0.1:0"));
  const Client hasty({.timeout = 50ms});
  // Has no time-out of its own, so in the next call only the request's `reply_timeout` can end the
  // wait.
  const Client patient;
  const ClientRequest asked{.url = fmt::format("http://127.0.0.1:{}/", silent.Port()),
                            .reply_timeout = 50ms};
  EXPECT_TRUE(patient.Fetch({}, asked).Is(kErrDeadlineExceeded));

  // The body comes slower than either limit, and whole; an upload renews the wait as it goes.
  // The head's limit leaves a busy machine time to answer.
  const TestServer slow([](Request& request) -> Result<Response> {
    // The whole upload is read before the head goes out, so the time it takes falls into the wait
    // for the head.
    TRY(request.ReadBody());
    return StreamResponse("text/plain", [](BodyWriter& body) -> Status {
      TRY(body.Write("first "));
      // Sends the head and the first piece ahead of the pause. Held back until after it, the head
      // would miss its limit of 400 ms.
      TRY(body.Flush());
      std::this_thread::sleep_for(600ms);
      return body.Write("last");
    });
  });
  // Once without a body and once with 1 MiB in chunks, so that the limit is tried with and without
  // an upload before the wait.
  for (const RequestBody& upload : {RequestBody(), Streamed(std::string(1 << 20, 'u'))}) {
    const Result<Reply> reply = hasty.Fetch(
        {}, {.method = "POST", .url = slow.Url(), .body = upload, .reply_timeout = 400ms});
    ASSERT_OK(reply);
    EXPECT_EQ(reply->body, "first last");
  }
  // The same server without a `reply_timeout`: now the client's 50 ms cover the body too, and its
  // pause of 600 ms is too long.
  EXPECT_TRUE(hasty.Fetch({}, {.url = slow.Url()}).Is(kErrDeadlineExceeded));
}

TEST_F(ClientTest, TheBodyArrivesPieceByPieceAndItsReadingCanBeCancelled) {
  const TestServer server([](Request& request) {
    return StreamResponse("text/plain",
                          [context = request.GetContext()](BodyWriter& body) -> Status {
                            TRY(body.Write("first"));
                            TRY(body.Flush());
                            // Keeps the reply open after its first five bytes, so that a reader
                            // who wants more has to wait.
                            context.Wait();
                            return {};
                          });
  });
  const CancelableContext context = Context().WithCancel();
  const StreamedReply reply = MUST(Client().Send(context, {.url = server.Url()}));
  // Succeeds while the server is still busy with the reply, which shows that a flushed piece is
  // handed on at once.
  EXPECT_EQ(MUST(ReadExactly(*reply.body, 5)), "first");

  // The cancel below may come before this read begins or while it waits; it has to fail with
  // kErrCanceled in both cases.
  TaskGroup reader;
  ASSERT_OK(
      reader.Spawn([&](const Context&) { EXPECT_TRUE(ReadAll(*reply.body).Is(kErrCanceled)); }));
  context.Cancel();
}

TEST_F(ClientTest, KeepsCookiesOnlyWhenAskedTo) {
  // Cookies belong to a host whatever its port, so the one set here is also sent to `server_`,
  // which has the same address.
  const ScriptedServer login("HTTP/1.0 200 OK\r\nSet-Cookie: session=1\r\n\r\n");
  // The second request to the server goes out on a handle that has served before.
  const auto cookies_sent_by = [&](const Client& client) {
    MUST(client.Fetch({}, {.url = login.Url()}));
    return std::vector{MUST(client.Fetch({}, {.url = server_.Url()})).body,
                       MUST(client.Fetch({}, {.url = server_.Url()})).body};
  };
  // Both replies are checked, so a cookie that went out only with a fresh handle would not be
  // enough.
  EXPECT_THAT(cookies_sent_by(Client({.keep_cookies = true})),
              Each(HasSubstr("Cookie: session=1")));
  EXPECT_THAT(cookies_sent_by(client_), Each(Not(HasSubstr("Cookie"))));
}

TEST_F(ClientTest, GoesThroughTheChosenProxyWhateverTheEnvironmentSays) {
  // Either variable would change the outcome if it were read: "*" turns proxies off for all hosts,
  // and the other names a different proxy.
  const ScopedEnvironment no_proxy("no_proxy", "*");
  const ScopedEnvironment http_proxy("http_proxy", "127.0.0.1:1");
  // The password is given apart from the address, so its '@' needs no escaping; "ann:se@cret" is
  // what the header below encodes.
  const ProxyChooser proxy({.http = MUST(ParseProxyUrl(server_.Address(), "ann", "se@cret"))});
  // A whole URL in the request line is the form meant for a proxy. Names under "invalid" do not
  // resolve, so the request could not have arrived directly.
  EXPECT_EQ(Seen({.url = "http://hub.invalid/a", .proxy = proxy}),
            "GET http://hub.invalid/a\r\nProxy-Authorization: Basic YW5uOnNlQGNyZXQ=\r\n");
  // For a loopback host the chooser gives no proxy, as the bare path in the request line shows.
  EXPECT_THAT(Seen({.url = server_.Url("/a"), .proxy = proxy}), StartsWith("GET /a"));
}

TEST_F(ClientTest, ReachesAUnixSocket) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("server.sock");
  const ScriptedServer server(MUST(net::Listener::Unix(path)), "HTTP/1.0 200 OK\r\n\r\nhello");
  // "hub" is never looked up, since the socket decides where the request goes. The reply announces
  // no length and ends when the server closes.
  EXPECT_EQ(MUST(Client({.unix_socket = path}).Fetch({}, {.url = "http://hub/"})).body, "hello");
}

}  // namespace
}  // namespace velmor::http
