/*
 * Drives a running server through real sockets, over plain TCP and over TLS, and checks the bytes,
 * status and connection endings that a client sees. Tests add their routes to the fixture's router
 * first and then call Start(), which builds the server from that router. Handlers that must stay
 * in progress block on one shared context, and a test cancels it to let them all go on. Counters
 * that handlers raise tell the test when a request has got that far, so most waiting is polling
 * with Eventually() and not a fixed sleep. The last two tests stand apart from the fixture: one
 * fails a listener, the other parses a chunked message from memory.
 */
#include "net/http/server.h"

#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/task.h"
#include "net/http/form.h"
#include "net/http/router.h"
#include "net/http/server_testing.h"
#include "net/http/wire.h"
#include "net/socket.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Counts the threads of the whole process, the test's own included, so it is of use only as a
// difference between two moments.
int ThreadCount() {
  const std::string status = MUST(ReadFile("/proc/self/status"));
  const size_t at = status.find("Threads:");
  // "Threads:" is 8 characters long; std::stoi skips the blanks after it and stops at the end of
  // the number.
  return std::stoi(status.substr(at + 8));
}

// A connection to `server` from the loopback address `from`, such as "127.0.0.2".
std::unique_ptr<net::Stream> ConnectFrom(const TestServer& server, std::string_view from,
                                         TestServer::Security security) {
  Descriptor socket = MUST(net::OpenBoundSocket(fmt::format("{}:0", from), SOCK_STREAM));
  const net::SocketAddress to =
      net::SocketAddress::Of({.ip = net::IpAddress::V4({127, 0, 0, 1}), .port = server.Port()});
  // On a non-blocking socket connect() returns at once with EINPROGRESS, and the socket turns
  // writable when the attempt has ended. The poll waits up to 10 s for that.
  if (connect(socket.Get(), to.Get(), to.size) < 0 && errno != EINPROGRESS) return nullptr;
  pollfd connected{.fd = socket.Get(), .events = POLLOUT};
  poll(&connected, 1, 10000);
  auto stream = std::make_unique<net::Stream>(Context().WithTimeout(30s), std::move(socket));
  if (security == TestServer::kTls && !stream->ConnectTls(TestServer::ClientTls(), "127.0.0.1")) {
    return nullptr;
  }
  return stream;
}

// What the server answers a request from `from`, or "" when it ends the connection first.
std::string ExchangeFrom(const TestServer& server, std::string_view from,
                         TestServer::Security security) {
  const std::unique_ptr<net::Stream> stream = ConnectFrom(server, from, security);
  // An HTTP/1.0 request without keep-alive makes the server close after its reply, which is what
  // lets ReadAll() come to an end.
  if (!stream || !stream->Write("GET /ignore HTTP/1.0\r\n\r\n")) return "";
  return ReadAll(*stream).value_or("");
}

// Runs each test once for each security mode. The routes set up here serve several tests: /wait
// and /events block until released_ ends, the others answer at once.
class ServerTest : public testing::TestWithParam<TestServer::Security> {
 protected:
  ServerTest() {
    router_.Any("/echo", [](Request& request) -> Result<Response> {
      return TextResponse(TRY(request.ReadBody()));
    });
    router_.Any("/ignore", [](Request&) { return TextResponse("ignored"); });
    router_.Get("/throw", [](Request&) -> Response { throw std::runtime_error("oops"); });
    // Ends for either of two reasons: the request's own context ends, as when the client leaves or
    // the server closes, or the test cancels released_. The subscription is declared after the
    // context that it cancels, so it is destroyed first. waiting_ is raised only while the handler
    // is inside, so a test can wait for an exact number of blocked requests.
    router_.Get("/wait", [this](Request& request) {
      const CancelableContext context = request.GetContext().WithCancel();
      const Context::Subscription link = released_.OnCancel([&] { context.Cancel(); });
      ++waiting_;
      context.Wait();
      --waiting_;
      return TextResponse("done");
    });
    router_.Get("/events", [this](Request&) {
      // Flushes the first piece and then blocks, so a client that sees "first" before the release
      // proves that the piece was not held back until the end of the reply.
      return StreamResponse("text/event-stream", [this](BodyWriter& body) -> Status {
        TRY(body.Write("first"));
        TRY(body.Flush());
        released_.Wait();
        return body.Write("second");
      });
    });
  }

  // Called a second time, this destroys the running server before it makes the new one.
  TestServer& Start(ServerOptions options = {}) {
    return server_.emplace(router_, GetParam(), std::move(options));
  }

  Router router_;
  // The timeout is a backstop: a test that fails before it cancels leaves its handlers blocked for
  // 60 s at most, counted from the fixture's construction.
  const CancelableContext released_ = Context().WithTimeout(60s);
  std::atomic<int> waiting_ = 0;
  // Must stay the last member: members are destroyed in reverse order, so the server ends while
  // the context and the counter that its handlers use still exist.
  std::optional<TestServer> server_;
};

INSTANTIATE_TEST_SUITE_P(, ServerTest, testing::Values(TestServer::kPlain, TestServer::kTls));

TEST_P(ServerTest, ServesPipelinedRequestsOfEveryFraming) {
  TestClient client(Start());
  // All five requests go out in one write, so any byte misjudged at the end of one spoils the
  // next. The first has a stray line break after its body, which must be skipped. The second has a
  // body that its handler leaves unread and that reads "GET ": if the server did not discard those
  // 4 bytes, they would become the start of the HEAD request.
  client.Send(
      "GET /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc\r\n"
      "POST /ignore HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nGET "
      "HEAD /ignore HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET http://h/throw HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /ignore HTTP/1.0\r\n\r\n");

  EXPECT_EQ(client.Receive().body, "abc");
  EXPECT_EQ(client.Receive().body, "ignored");
  // The reply to HEAD declares the 7 bytes of "ignored" but carries none of them; the next
  // Receive() would fail if it did.
  EXPECT_EQ(ReadReply(client.input, true).headers.Get("Content-Length"), "7");
  EXPECT_EQ(client.Receive().status, kInternalServerError);
  // The exception before it was answered with 500 and did not end the connection. This last
  // request is HTTP/1.0, so the server closes after it and the read ends.
  EXPECT_THAT(MUST(ReadAll(client.input)), EndsWith("Connection: close\r\n\r\nignored"));
}

TEST_P(ServerTest, RefusesMalformedRequests) {
  const std::string start = "POST /echo HTTP/1.1\r\nHost: h\r\n";
  // Two lengths that disagree, or a length beside a chunked coding, leave the end of the body open
  // to two readings, so they are refused and not resolved. The 20-digit length is above the
  // largest 64-bit number. The malformed chunk size at the end gives 500 and not 400, because it
  // is met only when the handler reads the body and so becomes the handler's error.
  const std::pair<std::string, int> cases[] = {
      {"\x16\x03\x01 nonsense\r\n\r\n", kBadRequest},
      {"GET /echo HTTP/1.1\r\n\r\n", kBadRequest},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", kBadRequest},
      {"GET echo HTTP/1.1\r\nHost: h\r\n\r\n", kBadRequest},
      {start + "Bad Name: 1\r\n\r\n", kBadRequest},
      {start + "Content-Length: -1\r\n\r\n", kBadRequest},
      {start + "Content-Length: 99999999999999999999\r\n\r\n", kBadRequest},
      {start + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", kBadRequest},
      {start + "Content-Length: 1, 2\r\n\r\nab", kBadRequest},
      {start + "Content-Length: +1\r\n\r\na", kBadRequest},
      {start + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kBadRequest},
      {start + "Transfer-Encoding: gzip\r\n\r\n", kBadRequest},
      {start + "Expect: miracles\r\n\r\n", kExpectationFailed},
      {start + "Long: " + std::string(9000, 'x') + "\r\n\r\n", kHeaderFieldsTooLarge},
      {start + "Fold: x\r\n " + std::string(5000, 'x') + "\r\n\r\n", kBadRequest},
      {start + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", kInternalServerError},
  };
  // With 8192 bytes for the headers, the field of 9000 is too large, while the folded one of 5000
  // fits and is therefore refused for the folding itself.
  const TestServer& server = Start({.max_header_size = 8192});
  for (const auto& [request, status] : cases) {
    EXPECT_THAT(server.Exchange(request), StartsWith(fmt::format("HTTP/1.1 {} ", status)))
        << request;
  }
}

TEST_P(ServerTest, AsksForTheBodyOnlyWhenItIsRead) {
  const std::string rest =
      " HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  TestClient client(Start());
  client.Send("PUT /echo" + rest);
  // The client has sent no body yet, so the interim reply can only come from the handler's attempt
  // to read one.
  EXPECT_EQ(client.Receive().status, kContinue);
  client.Send("ok");
  EXPECT_EQ(client.Receive().body, "ok");

  client.Send("PUT /ignore" + rest);
  // This handler never reads the body, so no 100 is sent. The client may or may not send its 2
  // bytes after that, so the start of a next request could not be told, and the connection has to
  // close.
  EXPECT_EQ(client.Receive().headers.Get("Connection"), "close");
}

TEST_P(ServerTest, StopsABodyAtItsBoundWhetherDeclaredOrChunked) {
  std::atomic<size_t> seen = 0;
  // Counts what reaches the handler, in reads of at most 100 bytes, so that a refusal can be
  // checked for how much was let through before it.
  const Handler count = [&seen](Request& request) -> Result<Response> {
    char buffer[100];
    while (const size_t read = TRY(request.Body().Read(buffer))) seen += read;
    return TextResponse("whole");
  };
  router_.Post("/count", count);
  // A route's limit replaces the server's 1000 in both directions: /upload raises it to 3000,
  // /small lowers it to 10.
  router_.WithBodyLimit(3000).Post("/upload", count);
  router_.WithBodyLimit(10).Post("/small", count);
  TestServer& server = Start({.max_body_size = 1000});

  // Cuts the body into chunks of 100 bytes with the rest in the last: a size of 1001 gives ten
  // chunks of 100 and one of 1.
  const auto chunked = [](size_t size) {
    std::string wire = "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t sent = 0; sent < size; sent += 100) {
      AppendChunk(wire, std::string(std::min<size_t>(100, size - sent), 'x'));
    }
    return wire + std::string(kLastChunk);
  };
  const auto declared = [](size_t size) {
    return fmt::format("Content-Length: {}\r\n\r\n{}", size, std::string(size, 'x'));
  };
  const struct {
    std::string path;
    std::string rest;
    int status;
    // The exact count for a body that is accepted, but only an upper limit for one that is
    // refused. It is 0 for /echo because that handler does not count.
    size_t most_seen;
  } cases[] = {
      {"/count", declared(1000), kOk, 1000},
      {"/count", chunked(1000), kOk, 1000},
      // Nothing of a declared body past the bound is read: the reply comes before it is sent.
      {"/count", "Content-Length: 1001\r\n\r\n", kContentTooLarge, 0},
      {"/count", "Content-Length: 99999999999\r\n\r\n", kContentTooLarge, 0},
      {"/count", "Expect: 100-continue\r\nContent-Length: 1001\r\n\r\n", kContentTooLarge, 0},
      // A chunked body far past the bound is read no further than the bound.
      {"/count", chunked(200000), kContentTooLarge, 1000},
      {"/echo", chunked(1001), kContentTooLarge, 0},
      {"/upload", declared(3000), kOk, 3000},
      {"/upload", "Content-Length: 3001\r\n\r\n", kContentTooLarge, 0},
      {"/upload", chunked(200000), kContentTooLarge, 3000},
      {"/small", declared(11), kContentTooLarge, 0},
  };
  for (const auto& [path, rest, status, most_seen] : cases) {
    seen = 0;
    TestClient client(server);
    client.Send(fmt::format("POST {} HTTP/1.1\r\nHost: h\r\n{}", path, rest));
    const TestReply reply = client.Receive();
    EXPECT_EQ(reply.status, status) << path << " " << rest.substr(0, 40);
    if (status == kContentTooLarge) {
      EXPECT_EQ(reply.body, "request body too large\n") << path;
      EXPECT_LE(seen, most_seen) << path << " " << rest.substr(0, 40);
    } else {
      EXPECT_EQ(seen, most_seen) << path;
    }
  }
}

TEST_P(ServerTest, BoundsTheBodiesHeldAtOnce) {
  std::atomic<int> holding = 0;
  router_.Post("/hold", [&](Request& request) -> Result<Response> {
    const std::string body = TRY(request.ReadBody());
    ++holding;
    released_.Wait();
    return TextResponse(std::to_string(body.size()));
  });
  // One body of 100000 fits into the shared room of 150000, two do not. Each is within its own
  // bound, so the second is refused with 503 and not as too large.
  TestServer& server = Start({.max_body_size = 100000, .max_held_bodies = 150000});
  const std::string request =
      "POST /hold HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x');

  TestClient first(server);
  first.Send(request);
  ASSERT_TRUE(Eventually([&] { return holding == 1; }));
  TestClient second(server);
  second.Send(request);
  EXPECT_EQ(second.Receive().status, kServiceUnavailable);

  // The room comes back once the requests have ended, which is only just after their replies have
  // gone: a client can read a reply before its request has given the room back.
  released_.Cancel();
  EXPECT_EQ(first.Receive().body, "100000");
  // Each try opens a new connection and sends the whole request again, since a try that comes too
  // early is answered 503.
  EXPECT_TRUE(Eventually([&] {
    TestClient third(server);
    third.Send(request);
    return third.Receive().body == "100000";
  }));
}

// A small body that decodes into much counts as what it has become.
TEST_P(ServerTest, CountsWhatAHeldBodyCostsOnceDecoded) {
  std::atomic<int> holding = 0;
  router_.Post("/decode", [&](Request& request) -> Result<Response> {
    const std::string body = TRY(request.ReadBody());
    // Adds 20 * 5000 = 100000 bytes to what the request holds. Two such requests pass the 150000
    // together, though their bodies as sent come to only 10000.
    TRY(request.HoldDecoded(20 * body.size()));
    ++holding;
    released_.Wait();
    return TextResponse("decoded");
  });
  TestServer& server = Start({.max_body_size = 100000, .max_held_bodies = 150000});
  const std::string request =
      "POST /decode HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, '0');

  TestClient first(server);
  first.Send(request);
  ASSERT_TRUE(Eventually([&] { return holding == 1; }));
  TestClient second(server);
  second.Send(request);
  EXPECT_EQ(second.Receive().status, kServiceUnavailable);
  released_.Cancel();
  EXPECT_EQ(first.Receive().body, "decoded");
}

// A form of short fields is counted as the fields that it becomes before they are made: many such
// at once took a service to what the machine had before any was refused.
TEST_P(ServerTest, CountsAFormAsItsFieldsBeforeTheyAreMade) {
  router_.Post("/form", [&](Request& request) -> Result<Response> {
    const net::Query fields = TRY(ReadUrlEncodedForm(request));
    return TextResponse(fields.Get("last"));
  });
  TestServer& server = Start({.max_body_size = 100000, .max_held_bodies = 150000});
  const auto post = [&](const std::string& form) {
    return server.Exchange(fmt::format(
        "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
        form.size(), form));
  };
  // The form is 30006 bytes as sent, within both bounds, so the 503 can only come from what its
  // 10001 fields are counted as. The short form afterwards also shows that a refused request
  // leaves the room free.
  std::string many;
  for (int field = 0; field < 10'000; ++field) many += "k=&";
  EXPECT_THAT(post(many + "last=1"), StartsWith("HTTP/1.1 503 "));
  EXPECT_THAT(post("a=1&last=2"), EndsWith("\r\n\r\n2"));
}

TEST_P(ServerTest, FlushesAStreamedReply) {
  TestClient client(Start());
  client.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  client.Await("first\r\n");

  released_.Cancel();
  // The 16 bytes are the chunk "6\r\nsecond\r\n" (11) and the last chunk "0\r\n\r\n" (5).
  EXPECT_EQ(MUST(ReadExactly(client.input, 16)), "6\r\nsecond\r\n0\r\n\r\n");
  // HTTP/1.0 knows no chunks, so the body goes out bare and its end is the closing of the
  // connection, even though the client asked to keep it. released_ has ended by now, so the
  // handler does not block.
  EXPECT_THAT(server_->Exchange("GET /events HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"),
              EndsWith("\r\n\r\nfirstsecond"));
}

TEST_P(ServerTest, AnswersAFailedReplyAsAFailure) {
  // Fails after a flush, when the status 200 has already gone and can no longer be changed.
  const Handler cut = [](Request&) {
    return StreamResponse("text/plain", [](BodyWriter& body) -> Status {
      TRY(body.Write("first"));
      TRY(body.Flush());
      return Error("disk");
    });
  };
  // Fails before any byte is out, so the status line is still open and the error can be answered
  // like one that the handler returned. Under /mapped it therefore passes through MapErrors and
  // becomes 502.
  const Handler unencoded = [](Request&) { return FailedResponse(Error("exceeded max depth")); };
  router_.Get("/cut", cut);
  router_.Get("/unencoded", unencoded);
  Router mapped = router_.Group("/mapped", MapErrors([](const Error& error) {
                                  return TextResponse("mapped " + error.Text(), kBadGateway);
                                }));
  mapped.Get("/unencoded", unencoded);
  Start();

  // Once bytes are out, the client learns of the failure by the missing last chunk.
  const std::string cut_short = server_->Exchange("GET /cut HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_THAT(cut_short, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(cut_short, EndsWith("\r\n\r\n5\r\nfirst\r\n"));

  // A body that could not be made is the route's failure, in the route's own form.
  const std::string plain = server_->Exchange("GET /unencoded HTTP/1.0\r\n\r\n");
  EXPECT_THAT(plain, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(plain, EndsWith("\r\n\r\nexceeded max depth\n"));
  const std::string in_form = server_->Exchange("GET /mapped/unencoded HTTP/1.0\r\n\r\n");
  EXPECT_THAT(in_form, StartsWith("HTTP/1.1 502 Bad Gateway\r\n"));
  EXPECT_THAT(in_form, EndsWith("\r\n\r\nmapped exceeded max depth"));
}

TEST_P(ServerTest, AnAbandonedReplyEndsItsConnectionThoughTheClientReadsNothing) {
  std::atomic<Request*> streaming = nullptr;
  std::atomic<bool> ended = false;
  router_.Get("/endless", [&](Request& request) {
    // Only a failed write ends the loop. The request's address is published after the first
    // successful flush, so the test abandons a reply that is already on its way.
    return StreamResponse("text/plain", [&, of = &request](BodyWriter& body) -> Status {
      const std::string block(64 * 1024, 'x');
      Status written;
      while ((written = body.Write(block)) && (written = body.Flush())) streaming = of;
      ended = true;
      return written;
    });
  });
  TestClient client(Start());
  client.Send("GET /endless HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return streaming != nullptr; }));

  // The client reads nothing, so the writes wait for it until they are abandoned.
  streaming.load()->AbandonReply();
  EXPECT_TRUE(Eventually([&] { return ended.load(); }));
  char buffer[64 * 1024];
  Result<size_t> count;
  // Takes what was already in transit, then stops at the end of the connection or at an error;
  // either shows that the server let go of it.
  while ((count = client.input.Read(buffer)) && *count > 0) {
  }
  EXPECT_THAT(server_->Exchange("GET /ignore HTTP/1.0\r\n\r\n"), EndsWith("ignored"));
}

TEST_P(ServerTest, EndsTheContextWhenTheClientLeaves) {
  std::optional<TestClient> client(Start());
  client->Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return waiting_ == 1; }));

  client.reset();
  // released_ is still running here, so only the end of the request's own context can have freed
  // the handler.
  EXPECT_TRUE(Eventually([&] { return waiting_ == 0; }));
}

TEST_P(ServerTest, RunsWorkAfterTheReplyEvenOfAnError) {
  std::atomic<uint64_t> seen = 0;
  router_.Get("/after", [&](Request& request) {
    // The work blocks until the test releases it, and the client has its reply before that, so the
    // reply cannot be waiting for the work.
    request.AfterReply([&](const ReplySummary& summary) {
      released_.Wait();
      seen = summary.status + summary.body_size;
    });
    return Error("bad");
  });
  TestClient client(Start());
  client.Send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");

  EXPECT_EQ(client.Receive().body, "bad\n");
  released_.Cancel();
  // Shutdown() waits for the work after a reply too, which is why seen can be read without
  // polling: 500 for the status plus the 4 bytes of "bad\n".
  EXPECT_OK(server_->GetServer().Shutdown());
  EXPECT_EQ(seen, kInternalServerError + 4);
}

// A handler that spins on what a client sent ends at its processor bound, at its next check.
TEST_P(ServerTest, EndsAHandlerPastItsProcessorBound) {
  // Never blocks, so it spends processor time all along. The failed check leaves through TRY as
  // the handler's error.
  router_.Get("/spin", [](Request& request) -> Result<Response> {
    while (true) TRY(request.GetContext().Check());
  });
  const TestServer& server = Start({.processor_bound = 50ms});
  EXPECT_THAT(server.Exchange("GET /spin HTTP/1.0\r\n\r\n"),
              AllOf(StartsWith("HTTP/1.1 503 "), EndsWith("processor time exceeded\n")));
  EXPECT_THAT(server.Exchange("GET /ignore HTTP/1.0\r\n\r\n"), EndsWith("ignored"));
}

TEST_P(ServerTest, EnforcesTimeOuts) {
  // The idle bound of 10 ms ends the first, kept-alive connection soon after its reply. The other
  // two run into the 1 s: half a request line gets no reply at all, but a body that lacks a byte
  // reaches the handler as an error and is answered.
  const TestServer& server = Start({.read_timeout = 1s, .idle_timeout = 10ms});
  EXPECT_THAT(server.Exchange("GET /ignore HTTP/1.1\r\nHost: h\r\n\r\n"), EndsWith("ignored"));
  EXPECT_EQ(server.Exchange("GET /ignore HT"), "");
  EXPECT_THAT(server.Exchange("PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\na"),
              EndsWith("i/o timeout\n"));

  // A reply time of zero has passed before the handler returns, so nothing is sent and the
  // connection just ends.
  EXPECT_EQ(Start({.write_timeout = 0s}).Exchange("GET /ignore HTTP/1.1\r\nHost: h\r\n\r\n"), "");
}

TEST_P(ServerTest, EndsABodyThatStopsComingButNotOneThatTakesLong) {
  TestServer& server = Start({.body_stall_timeout = 300ms});
  // Eight pieces 100 ms apart take 800 ms, well over the 300 ms, yet no single gap reaches it. The
  // second case sends 2 of 16 bytes and then nothing.
  const struct {
    std::vector<std::string> pieces;
    Duration pause;
    std::string reply_ends;
  } cases[] = {
      // Longer in all than the bound, but never still for so long.
      {{"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op"}, 100ms, "abcdefghijklmnop"},
      {{"ab"}, 1s, "i/o timeout\n"},
  };
  for (const auto& [pieces, pause, reply_ends] : cases) {
    TestClient client(server);
    client.Send("PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n");
    const auto begun = std::chrono::steady_clock::now();
    for (const std::string& piece : pieces) {
      // A failed write means that the server has already given up on the body; the reply is still
      // read below.
      if (!client.stream->Write(piece)) break;
      std::this_thread::sleep_for(pause);
    }
    EXPECT_THAT(client.Receive().body, EndsWith(reply_ends)) << pieces.size();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  }
}

TEST_P(ServerTest, EndsABodyThatTricklesButNotOneWhoseHandlerTakesItsTime) {
  // Reads byte by byte with a pause of 2 ms, so 512 bytes take over a second, more than three
  // windows. That time is the handler's and not spent waiting for the client, so it must not count
  // against the client.
  router_.Post("/slowly", [](Request& request) -> Result<Response> {
    std::string body;
    char byte = 0;
    while (TRY(request.Body().Read({&byte, 1})) > 0) {
      body += byte;
      std::this_thread::sleep_for(2ms);
    }
    return TextResponse(body);
  });
  TestServer& server = Start({.body_least_rate = {.bytes = 64, .window = 300ms}});
  const struct {
    std::string path;
    std::string piece;
    Duration pause;
    std::string reply_ends;
  } cases[] = {
      // 192 bytes in each 300 ms, for longer than a window.
      {"/echo", std::string(32, 'a'), 50ms, std::string(512, 'a')},
      // A byte now and then never stalls, and is no body either.
      {"/echo", "b", 50ms, "the body came slower than 64 bytes in 300ms\n"},
      // 512 bytes at once, read by a handler that takes a second over them.
      {"/slowly", std::string(512, 'c'), 0ms, std::string(512, 'c')},
  };
  for (const auto& [path, piece, pause, reply_ends] : cases) {
    TestClient client(server);
    client.Send(fmt::format("POST {} HTTP/1.1\r\nHost: h\r\nContent-Length: 512\r\n\r\n", path));
    const auto begun = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < 512 && client.stream->Write(piece); sent += piece.size()) {
      std::this_thread::sleep_for(pause);
    }
    EXPECT_THAT(client.Receive().body, EndsWith(reply_ends)) << path << " " << piece.size();
    // At one byte each 50 ms, about 6 in a window, the whole body would take more than 25 s.
    // Ending within 3 s shows that the rate stopped it.
    if (piece.size() == 1) {
      EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    }
  }
}

TEST_P(ServerTest, EndsAReplyThatTheClientStopsTakingButNotOneThatItReadsSlowly) {
  constexpr size_t kBlock = 64 * 1024;
  // 64 blocks of 64 KiB make 4 MiB, meant to be more than the socket buffers take in, so that the
  // writes really wait for the client.
  constexpr int kBlocks = 64;
  std::atomic<int> ended = 0;
  std::string outcome;
  router_.Get("/large", [&](Request&) {
    return StreamResponse("text/plain", [&](BodyWriter& body) -> Status {
      const std::string block(kBlock, 'x');
      Status written;
      for (int count = 0; count < kBlocks && written; ++count) written = body.Write(block);
      // Set before ended is raised: the string has no lock, and the test reads it only after it
      // has seen the counter change.
      outcome = written ? "whole" : written.error().Text();
      ++ended;
      return written;
    });
  });
  TestServer& server = Start({.reply_stall_timeout = 1s});

  // Longer in all than the bound, but never still for so long.
  TestClient slow(server);
  slow.Send("GET /large HTTP/1.0\r\n\r\n");
  const auto begun = std::chrono::steady_clock::now();
  std::string received;
  char buffer[16 * 1024];
  Result<size_t> count;
  while ((count = slow.input.Read(buffer)) && *count > 0) {
    received.append(buffer, *count);
    // A pause after each quarter of a mebibyte.
    if (received.size() / (256 * 1024) != (received.size() - *count) / (256 * 1024)) {
      // The quotient changes when a read crosses a multiple of 256 KiB, as from 250000 to 266000
      // bytes. 4 MiB cross 16 of them, so the pauses add up to 1.6 s against a bound of 1 s.
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_GT(std::chrono::steady_clock::now() - begun, 1s);
  EXPECT_THAT(received, EndsWith(std::string(kBlock, 'x')));
  // More than the blocks alone, because the reply's headers are counted as well.
  EXPECT_GE(received.size(), kBlock * kBlocks);
  ASSERT_TRUE(Eventually([&] { return ended == 1; }));
  EXPECT_EQ(outcome, "whole");

  // A client that stops reading frees its connection, though it stays.
  TestClient stopped(server);
  stopped.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(Eventually([&] { return ended == 2; }, 5s));
  EXPECT_THAT(outcome, HasSubstr("i/o timeout"));
}

TEST_P(ServerTest, WaitingConnectionsHoldNoThreadAndEndAtTheirBounds) {
  constexpr int kCrowd = 150;
  // Threads that have finished their work linger for a while; a short lifetime lets them go before
  // they are counted.
  SetIdleThreadLifetime(50ms);
  const TestServer& server = Start({.idle_timeout = 1500ms, .header_timeout = 1s});
  const int threads = ThreadCount();
  std::vector<std::unique_ptr<net::Stream>> silent;
  std::vector<TestClient> idle;
  idle.reserve(kCrowd);
  for (int count = 0; count < kCrowd; ++count) {
    // Sends nothing at all, not even a handshake in the TLS runs, so it waits for its first bytes
    // and ends by header_timeout, whereas the served ones end by idle_timeout.
    silent.push_back(MUST(net::Dial({}, server.Address())));
    idle.emplace_back(server).Send("GET /ignore HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  for (TestClient& client : idle) EXPECT_EQ(client.Receive().body, "ignored");
  EXPECT_TRUE(Eventually([&] { return ThreadCount() < threads + 10; }))
      << ThreadCount() << " threads, " << threads << " before";

  const auto begun = std::chrono::steady_clock::now();
  for (const auto& stream : silent) EXPECT_EQ(MUST(ReadAll(*stream)), "");
  for (TestClient& client : idle) EXPECT_EQ(MUST(ReadAll(client.input)), "");
  // The bounds of 1 s and 1.5 s run side by side for all connections, so the crowd takes no longer
  // to end than a single one would.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
  SetIdleThreadLifetime(10s);
}

TEST_P(ServerTest, ANewClientIsServedThoughOthersHoldManyConnections) {
  const TestServer& server = Start({.max_connections = 120, .max_client_connections = 40});
  std::vector<std::unique_ptr<net::Stream>> held;
  // One address past its own bound, and then several that together pass the server's.
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    // These stay plain and silent in the TLS runs too. Each address gets 40 places at most, so
    // three of them fill the 120 and the last two addresses must displace others.
    for (int count = 0; count < 60; ++count)
      held.push_back(ConnectFrom(server, from, TestServer::kPlain));
  }
  for (const char* from : {"127.0.0.1", "127.0.0.6"}) {
    EXPECT_THAT(ExchangeFrom(server, from, GetParam()), EndsWith("ignored")) << from;
  }

  // A request being served is never shed: with all of its client's connections serving one, a
  // newcomer of that client is turned away, and those requests are answered.
  std::vector<TestClient> busy;
  busy.reserve(40);
  for (int count = 0; count < 40; ++count) {
    busy.emplace_back(server).Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  ASSERT_TRUE(Eventually([&] { return waiting_ == 40; })) << waiting_;
  // The client's 40 places all serve requests and none of those is reading a body, so there is
  // nothing to shed for it. The next client has its own bound still free and displaces a silent
  // connection.
  EXPECT_EQ(ExchangeFrom(server, "127.0.0.1", GetParam()), "");
  EXPECT_THAT(ExchangeFrom(server, "127.0.0.7", GetParam()), EndsWith("ignored"));
  released_.Cancel();
  for (TestClient& client : busy) EXPECT_EQ(client.Receive().body, "done");
}

TEST_P(ServerTest, ANewcomerTakesThePlaceOfTheSlowestBodyWhenEveryConnectionServesOne) {
  constexpr size_t kLength = 100000;
  std::atomic<size_t> most_read = 0;
  router_.Put("/count", [&](Request& request) -> Result<Response> {
    size_t read = 0;
    char buffer[4096];
    while (const size_t count = TRY(request.Body().Read(buffer))) {
      read += count;
      // Keeps the furthest that any of the handlers has read; only the steady body can bring it to
      // 50000.
      if (read > most_read) most_read = read;
    }
    return TextResponse(std::string(read, 'x'));
  });
  // Three clients with four places each fill the 12 exactly, so each newcomer needs a place that a
  // request is using.
  const TestServer& server = Start({.max_connections = 12, .max_client_connections = 4});
  const std::string head = fmt::format(
      "PUT /count HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: {}\r\n\r\n", kLength);
  // Every place is taken by a body that has begun: eleven stalled ones, and one that has come half
  // way at once.
  std::vector<std::unique_ptr<net::Stream>> stalled;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    for (int count = 0; count < 4; ++count) {
      std::unique_ptr<net::Stream>& stream =
          stalled.emplace_back(ConnectFrom(server, from, GetParam()));
      ASSERT_OK(stream->Write(head + "{\"a\":"));
    }
  }
  const std::unique_ptr<net::Stream> steady = std::move(stalled.front());
  stalled.erase(stalled.begin());
  // 5 bytes went out with the headers, so this brings the body to exactly 50000. Waiting until the
  // handler has read them makes sure that the server has seen this body come faster than the
  // others.
  ASSERT_OK(steady->Write(std::string(kLength / 2 - 5, 'x')));
  ASSERT_TRUE(Eventually([&] { return most_read == kLength / 2; }));

  // A newcomer of another client, and one of a client whose own places are all taken, each take
  // the place of a stalled body.
  for (const char* from : {"127.0.0.4", "127.0.0.2", "127.0.0.5", "127.0.0.1"}) {
    EXPECT_TRUE(Eventually([&] {
      return ExchangeFrom(server, from, GetParam()).ends_with("ignored");
    })) << from;
  }
  // Those of a client at its own bound shed one of its own; the others may find an earlier
  // newcomer still winding up, and take its place instead.
  int shed = 0;
  for (const auto& stream : stalled) {
    stream->SetDeadline(DeadlineAfter(50ms));
    // A read that runs into the 50 ms deadline means that the connection is still held; any other
    // outcome means that the server has ended it.
    shed += !ReadAll(*stream).Is(kErrDeadlineExceeded);
  }
  EXPECT_GE(shed, 2);
  EXPECT_LE(shed, 4);
  // The second half completes the body, and the reply shows that this connection kept its place
  // throughout. The read limit leaves 1000 bytes for the reply's headers.
  ASSERT_OK(steady->Write(std::string(kLength / 2, 'x')));
  EXPECT_THAT(MUST(ReadAll(*steady, kLength + 1000)), EndsWith(std::string(100, 'x')));
}

TEST_P(ServerTest, SlowClientsAndBlockedHandlersHoldUpNobody) {
  constexpr int kCrowd = 100;
  const TestServer& server = Start();
  std::vector<std::unique_ptr<net::Stream>> crowd;
  for (int count = 0; count < kCrowd; ++count) {
    // Three kinds of burden for each round: a handler that blocks, a request cut off within its
    // first line, and a connection that never sends a byte.
    for (const char* bytes : {"GET /wait HTTP/1.1\r\nHost: h\r\n\r\n", "GET /ec"}) {
      ASSERT_OK(crowd.emplace_back(server.Connect())->Write(bytes));
    }
    crowd.push_back(MUST(net::Dial({}, server.Address())));
  }
  // All 100 handlers are inside at the same time, so none had to wait for another to return.
  ASSERT_TRUE(Eventually([&] { return waiting_ == kCrowd; }));

  EXPECT_THAT(server.Exchange("GET /ignore HTTP/1.0\r\n\r\n"), EndsWith("ignored"));
}

TEST_P(ServerTest, ShutdownLetsRequestsFinish) {
  TestServer& server = Start();
  TestClient idle(server);
  TestClient busy(server);
  busy.Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return waiting_ == 1; }));

  TaskGroup stopping;
  // Shutdown() returns only when the requests have ended, so it needs a task of its own while the
  // test looks on and then releases the handler.
  ASSERT_OK(stopping.Spawn([&](const Context&) { return server.GetServer().Shutdown(); }));
  EXPECT_EQ(MUST(ReadAll(idle.input)), "");
  // Checked before the release, to show that new connections are refused while a request is still
  // in progress.
  EXPECT_TRUE(Eventually([&] { return !net::Dial({}, server.Address()); }));

  released_.Cancel();
  // The client spoke HTTP/1.1 and did not ask to close; the header comes from the shutdown.
  EXPECT_THAT(MUST(ReadAll(busy.input)), EndsWith("Connection: close\r\n\r\ndone"));
  EXPECT_OK(stopping.Wait());
}

TEST_P(ServerTest, ShutdownGivesUpAtItsLimit) {
  TestClient client(Start());
  client.Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return waiting_ == 1; }));

  EXPECT_TRUE(server_->GetServer().Shutdown(Context().WithTimeout(10ms)).Is(kErrDeadlineExceeded));
  // Needs no polling: past its limit Shutdown() ends the request's context and still waits for the
  // handler to return. released_ was not cancelled.
  EXPECT_EQ(waiting_, 0);
}

TEST_P(ServerTest, ServesAUnixSocketBesideItsPort) {
  router_.Get("/who", [](Request& request) {
    // The expected password "p:q" has a colon in it, so the credentials must be split at the first
    // colon only. The request also writes the scheme in lower case.
    return TextResponse(request.GetBasicCredentials().value().password +
                        (request.is_http_1_0 ? " 1.0" : " 1.1"));
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // No TLS context is given, so this listener is plain even when the port beside it serves TLS.
  ASSERT_OK(Start().GetServer().Serve(MUST(net::Listener::Unix(folder.Path("socket")))));

  const auto stream = MUST(net::DialUnix({}, folder.Path("socket")));
  ASSERT_OK(stream->Write("GET /who HTTP/1.0\r\nAuthorization: basic dTpwOnE=\r\n\r\n"));
  EXPECT_THAT(MUST(ReadAll(*stream)), EndsWith("\r\n\r\np:q 1.0"));
}

TEST(ServerReportTest, TellsOfAListenerThatFails) {
  std::mutex lock;
  std::vector<Error> reports;
  // The lock and the list are declared before the server and so outlive it, as the callback may
  // run until the server has closed. The lock is needed because reports can come from any of its
  // threads.
  Server server(Router(), {.report = [&](const Error& error) {
                  const std::scoped_lock locked(lock);
                  reports.push_back(error);
                }});
  const uint16_t port = MUST(server.Listen("127.0.0.1:0"));

  // Shutting a listening socket down makes the kernel refuse every further accept.
  for (int socket = 3; socket < 1024; ++socket) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
        net::LocalPort(socket) == port) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }
  ASSERT_TRUE(Eventually([&] {
    const std::scoped_lock locked(lock);
    return !reports.empty();
  }));
  EXPECT_TRUE(reports.front().Is(kErrStoppedAccepting)) << reports.front().Text();
}

TEST(WireTest, ReadsAChunkedMessageHoweverItArrives) {
  // Varying the size moves the breaks through the message, so that they fall within chunk sizes,
  // line ends and the trailer.
  for (size_t piece_size = 1; piece_size < 40; ++piece_size) {
    StringReader source(
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3;note=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nnext");
    BufferedReader input(source, piece_size);
    MessageReader message(input, MessageReader::kRequest);

    EXPECT_EQ(MUST(message.ReadHead(100)).headers.Get("Host"), "h");
    // Chunk sizes are hexadecimal, so "A" announces 10 bytes. These 5 bytes span both chunks, 3
    // from the first and 2 from the second, and leave 8 for the next read.
    EXPECT_EQ(MUST(ReadExactly(message, 5)), "abc01");
    EXPECT_EQ(MUST(ReadAll(message)), "23456789");
    // The reader must take the trailer and its blank line and not a byte more, since what follows
    // belongs to the next message on the connection.
    EXPECT_EQ(MUST(ReadAll(input)), "next");
  }
}

}  // namespace
}  // namespace velmor::http
