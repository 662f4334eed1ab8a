/*
 * Lets tests run a handler with no socket, or against a real server on loopback. Call() builds a
 * request over an in-memory body, sends the response through ReplyWriter into a string and parses
 * that string back, so a test sees what a client would have received. ReadReply() does the parsing
 * on this path and for live connections alike. TestServer listens from its constructor on, and one
 * certificate serves both its own side and its TLS clients.
 */
#include "net/http/server_testing.h"

#include "net/http/reply_writer.h"
#include "net/http/wire.h"
#include "net/tls_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

constexpr Duration kPatience = 30s;

// Stands in for a connection. Its destructor ends the derived context, which tells work still
// bound to the request that the exchange is over.
class MemorySource final : public RequestSource {
 public:
  MemorySource(const Context& context, std::string body)
      : context_(context.WithCancel()), body_(std::move(body)) {}
  ~MemorySource() override { context_.Cancel(); }

  Result<size_t> Read(std::span<char> buffer) override { return body_.Read(buffer); }
  const Context& GetContext() override { return context_; }
  void AbandonBody() override {}

 private:
  CancelableContext context_;
  StringReader body_;
};

TestReply ParseReply(std::string wire, bool head_only) {
  StringReader source(std::move(wire));
  BufferedReader input(source);
  return ReadReply(input, head_only);
}

std::optional<net::TlsContext> ServerTls(TestServer::Security security) {
  if (security == TestServer::kPlain) return std::nullopt;
  return MUST(net::TlsContext::ForServer({.identity = TestServer::Identity()}));
}

}  // namespace

TestReply Call(const Handler& handler, TestRequest given) {
  // Must come before the body is moved away below. A body of "abc" sets Content-Length to 3 over
  // whatever the test gave; an empty one leaves the test's headers alone.
  if (!given.body.empty()) given.headers.Set("Content-Length", std::to_string(given.body.size()));
  if (!given.headers.Has("Host")) given.headers.Add("Host", "localhost");
  MemorySource source(given.context, std::move(given.body));
  Request request = MUST(Request::Make(given.method, given.target, given.headers, source));
  request.client = net::Endpoint{.ip = net::IpAddress::V4({127, 0, 0, 1})};

  const bool head_only = given.method == "HEAD";
  const Response response = MUST(MapErrors(DefaultErrorResponse)(request, handler));
  StringWriter wire;
  ReplyWriter writer(wire, {.head_only = head_only, .keep_alive = true});
  writer.Send(response).Ignore();  // What was written shows it.
  request.Finish(writer.Summary());
  return ParseReply(wire.Take(), head_only);
}

TestReply Call(const Handler& handler, std::string method, std::string target, std::string body) {
  return Call(handler, {std::move(method), std::move(target), std::move(body)});
}

TestReply ReadReply(BufferedReader& input, bool head_only) {
  MessageReader message(input, head_only ? MessageReader::kReplyToHead : MessageReader::kReply);
  MessageHead head = MUST(message.ReadHead(ServerOptions().max_header_size));
  StringWriter body;
  // A failed copy is reported in the reply rather than by MUST, so that tests can check a body
  // that was cut short.
  const bool whole = Copy(body, message).has_value();
  return {head.status, std::move(head.headers), body.Take(), !whole};
}

// port_ must stay declared after server_, because its initializer calls Listen() on it. Port 0
// lets the system pick a free one.
TestServer::TestServer(Handler handler, Security security, ServerOptions options)
    : security_(security),
      server_(std::move(handler), std::move(options)),
      port_(MUST(server_.Listen("127.0.0.1:0", ServerTls(security)))) {}

std::string TestServer::Address() const { return net::JoinHostPort("127.0.0.1", port_); }

std::string TestServer::Url(std::string_view target) const {
  return fmt::format("{}://{}{}", security_ == kTls ? "https" : "http", Address(), target);
}

const net::KeyPair& TestServer::Identity() {
  static const net::KeyPair kIdentity = net::MakeTestCertificate();
  return kIdentity;
}

net::TlsContext TestServer::ClientTls() {
  return MUST(net::TlsContext::ForClient({.roots = Identity().certificate}));
}

std::unique_ptr<net::Stream> TestServer::Connect() const {
  net::DialOptions options;
  if (security_ == kTls) options.tls = ClientTls();
  return MUST(net::Dial(Context().WithTimeout(kPatience), Address(), options));
}

// Returns only once the server closes, so `bytes` should bring that about; otherwise the read runs
// into kPatience.
std::string TestServer::Exchange(std::string_view bytes) const {
  const std::unique_ptr<net::Stream> stream = Connect();
  MUST(stream->Write(bytes));
  return MUST(ReadAll(*stream));
}

void TestClient::Send(std::string_view bytes) const { MUST(stream->Write(bytes)); }

void TestClient::Await(std::string_view text) {
  // Reading byte by byte leaves whatever follows `text` in `input` for Receive(). An empty `text`
  // returns at once.
  for (std::string seen; !seen.ends_with(text);) seen += MUST(ReadExactly(input, 1));
}

}  // namespace velmor::http
