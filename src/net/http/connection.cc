#include "net/http/connection.h"

#include <algorithm>
#include <atomic>

#include "base/processor_bound.h"
#include "base/text.h"
#include "net/http/reply_writer.h"
#include "net/http/request_memory.h"
#include "net/http/wire.h"

namespace velmor::http {
namespace {

// How much of a body that the handler left unread is skipped in order to keep the connection.
constexpr size_t kMaxSkippedBody = 256 * 1024;
constexpr Duration kLingerTime = 500ms;
// How long a connection keeps its thread for the client's next request before it waits without one.
constexpr Duration kQuickReturn = 250ms;
constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

Status CheckHead(const MessageHead& head) {
  const size_t hosts = head.headers.Count("Host");
  if (hosts > 1 || (hosts == 0 && !head.is_http_1_0)) {
    return WithStatus(kBadRequest, Error("missing or repeated Host header"));
  }
  if (head.headers.Has("Expect") && !head.headers.HasToken("Expect", "100-continue")) {
    return WithStatus(kExpectationFailed, Error("unknown expectation"));
  }
  return {};
}

}  // namespace

// The request being served. Its body may be read on another thread while the reply is written.
class Connection::Incoming final : public RequestSource {
 public:
  explicit Incoming(Connection& connection)
      : connection_(connection),
        message_(connection.input_, MessageReader::kRequest),
        writing_(connection.running_.WithCancel()) {}

  ~Incoming() override {
    if (context_) context_->Cancel();
  }

  // A failure that deserves an answer carries its status.
  Result<Request> ReadRequest() {
    Result<MessageHead> head = message_.ReadHead(connection_.server_.options.max_header_size);
    if (head.Is(kErrTooLarge)) return WithStatus(kHeaderFieldsTooLarge, head.error());
    if (head.Is(kErrMalformedMessage)) return WithStatus(kBadRequest, head.error());
    if (!head) return head.error();
    TRY(CheckHead(*head));

    terms_ = {.head_only = head->method == "HEAD",
              .is_http_1_0 = head->is_http_1_0,
              .keep_alive = head->keep_alive};
    finished_ = message_.Finished();
    awaits_continue_ = !finished_ && !head->is_http_1_0 && head->headers.Has("Expect");

    Result<Request> request = Request::Make(std::move(head->method), std::move(head->target),
                                            std::move(head->headers), *this);
    if (!request) return WithStatus(kBadRequest, request.error());
    return request;
  }

  Result<size_t> Read(std::span<char> buffer) override {
    if (awaits_continue_.exchange(false)) TRY(connection_.stream_->Write(kContinueLine));
    // However long the body, it must keep coming, and not by a byte now and then.
    BodyPace& pace = connection_.body_pace_;
    const Duration stall =
        std::min(connection_.server_.options.body_stall_timeout, pace.BeginRead());
    connection_.stream_->SetReadDeadline(
        std::min(connection_.body_deadline_, DeadlineAfter(stall)));
    Result<size_t> count = message_.Read(buffer);
    finished_ = message_.Finished();
    if (Status kept = pace.EndRead(count.value_or(0));
        !kept && !finished_ && (count || count.Is(kErrDeadlineExceeded))) {
      count = std::move(kept).error();
    }
    if (!count) failed_ = true;
    if (finished_ || failed_) pace.End();
    return count;
  }

  std::optional<double> BodyRate() const override { return connection_.body_pace_.Rate(); }

  const Context& GetContext() override {
    if (!context_) context_ = connection_.WhileClientStays().WithCancel();
    return *context_;
  }

  void AbandonBody() override {
    if (finished_) return;
    abandoned_ = true;
    connection_.reading_body_.Cancel();
  }

  // What is written after this is lost, so the connection cannot carry another request.
  void AbandonReply() override { writing_.Cancel(); }

  // Ends the writes of this request's reply when the reply is abandoned, or the server closed.
  const Context& Writing() const { return writing_; }

  // Settles, as the reply begins, how it is to be written.
  ReplyWriter::Terms BeginReply() {
    // A client that has not been asked for its body may or may not go on to send it.
    const bool withheld = awaits_continue_.exchange(false);
    const bool skippable =
        !withheld && !failed_ && message_.Length().value_or(kMaxSkippedBody) < kMaxSkippedBody;
    if (!(finished_ || skippable) || abandoned_ || connection_.accepting_.Done()) {
      terms_.keep_alive = false;
    }
    return terms_;
  }

  // Passes over what is left of the body, and tells whether the next request can be read.
  bool SkipBody() { return !abandoned_ && !failed_ && (finished_ || Discard(*this).has_value()); }

  bool Finished() const { return finished_; }
  bool IsHttp10() const { return terms_.is_http_1_0; }

 private:
  Connection& connection_;
  MessageReader message_;
  ReplyWriter::Terms terms_;
  std::optional<CancelableContext> context_;
  const CancelableContext writing_;
  std::atomic<bool> awaits_continue_ = false;
  std::atomic<bool> finished_ = false;
  std::atomic<bool> failed_ = false;
  // Also set by other threads.
  std::atomic<bool> abandoned_ = false;
};

Connection::Connection(ServerState& server, std::unique_ptr<net::Stream> stream,
                       std::optional<net::TlsContext> tls)
    : server_(server),
      stream_(std::move(stream)),
      tls_(std::move(tls)),
      input_(*stream_),
      client_(stream_->RemoteEndpoint()),
      accepting_(server.accepting.WithCancel()),
      running_(server.running.WithCancel()),
      reading_body_(running_.WithCancel()),
      body_pace_(server.options.body_least_rate) {
  stream_->SetContext(running_);
}

Connection::~Connection() {
  if (client_stays_) server_.hang_ups.Forget(*stream_);
  server_.connections->Leave(*this);
}

bool Connection::Admit() {
  return server_.connections->Admit(
      *this, client_ ? std::optional<net::IpAddress>(net::ClientHost(client_->ip)) : std::nullopt);
}

bool Connection::Shed() const {
  Phase starting = Phase::kStarting;
  if (!phase_.compare_exchange_strong(starting, Phase::kShed)) return false;
  stream_->Close();
  return true;
}

std::optional<double> Connection::BodyRate() const {
  if (phase_ != Phase::kServing) return std::nullopt;
  return body_pace_.Rate();
}

bool Connection::ShedServing() const {
  Phase serving = Phase::kServing;
  if (!phase_.compare_exchange_strong(serving, Phase::kShed)) return false;
  stream_->Close();
  return true;
}

std::optional<Deadline> Connection::Continue() {
  // The client has begun to send, and has the header bound for the rest of its request.
  Duration patience = HeaderTimeout();
  std::optional<Deadline> quiet_until;
  if (tls_ && !stream_->IsSecure()) {
    if (!Secure()) return std::nullopt;
    quiet_until = DeadlineAfter(HeaderTimeout());
    patience = std::min(kQuickReturn, HeaderTimeout());
  }
  while (true) {
    const Next next = AwaitRequest(patience);
    if (next == Next::kQuiet && quiet_until) return quiet_until;
    if (next != Next::kRequest || !ServeRequest()) return std::nullopt;
    // A client that sends its next request at once is served on this thread; one that waits
    // longer waits without one.
    quiet_until = DeadlineAfter(server_.options.idle_timeout);
    patience = std::min(kQuickReturn, server_.options.idle_timeout);
    // Most clients send their next request only once they have read the answer.
    stream_->ExpectQuiet();
  }
}

bool Connection::Secure() {
  stream_->SetReadContext(accepting_);
  stream_->SetReadDeadline(DeadlineAfter(HeaderTimeout()));
  if (const Status secured = stream_->AcceptTls(*tls_); !secured) {
    if (!accepting_.Done() && phase_ != Phase::kShed) {
      server_.Report(secured.error().Wrap("TLS handshake error from {}", ClientName()));
    }
    return false;
  }
  return true;
}

Connection::Next Connection::AwaitRequest(Duration timeout) {
  stream_->SetReadContext(accepting_);
  stream_->SetReadDeadline(DeadlineAfter(timeout));
  while (true) {
    const Result<std::string_view> available = input_.Peek();
    if (!available) {
      const bool quiet = available.Is(kErrDeadlineExceeded) && !accepting_.Done();
      return quiet ? Next::kQuiet : Next::kEnd;
    }
    if (available->empty()) return Next::kEnd;
    // Some clients send an empty line after a body.
    const size_t rest = TrimLeft(*available, "\r\n").size();
    input_.Skip(available->size() - rest);
    if (rest > 0) return Next::kRequest;
  }
}

bool Connection::ServeRequest() {
  const Deadline read_deadline = DeadlineAfter(server_.options.read_timeout);
  body_deadline_ = read_deadline;
  body_pace_.Reset();
  stream_->SetReadDeadline(DeadlineAfter(HeaderTimeout()));
  Incoming incoming(*this);
  stream_->SetWriteContext(incoming.Writing());
  Result<Request> request = incoming.ReadRequest();
  if (!request) {
    Refuse(request.error());
    return false;
  }
  // From here the connection serves a request, and no newcomer sheds it.
  if (Phase starting = Phase::kStarting;
      !phase_.compare_exchange_strong(starting, Phase::kServing)) {
    return false;
  }
  request->SetBodyLimit(server_.options.max_body_size);
  request->ShareHeldBodies(server_.held_bodies);
  request->client = client_;
  request->secure = stream_->IsSecure();
  request->is_http_1_0 = incoming.IsHttp10();

  stream_->SetReadContext(reading_body_);
  stream_->SetReadDeadline(read_deadline);
  stream_->SetWriteDeadline(DeadlineAfter(server_.options.write_timeout));
  stream_->SetWriteStallTimeout(server_.options.reply_stall_timeout);
  const bool goes_on = Reply(*request, incoming);
  body_pace_.End();
  // A connection shed meanwhile is of no more use.
  if (Phase serving = Phase::kServing; !phase_.compare_exchange_strong(serving, Phase::kStarting)) {
    return false;
  }
  if (goes_on) {
    stream_->SetReadContext(accepting_);
    stream_->SetReadDeadline(std::min(read_deadline, DeadlineAfter(HeaderTimeout())));
    return incoming.SkipBody();
  }
  if (!incoming.Finished()) Linger();
  return false;
}

bool Connection::Reply(Request& request, Incoming& incoming) {
  RequestMemory memory;  // Charged with all that follows, the reply's writing too.
  Result<Response> response = RequestMemory::Refusal();
  if (memory.Admitted()) {
    response = CatchExceptions([&] {
      const ProcessorBound bound(server_.options.processor_bound);
      return server_.handler(request);
    });
  }
  if (!response) response = DefaultErrorResponse(response.error());
  memory.Settle(*response);
  // Whatever follows a body past its bound is not worth waiting for.
  if (request.PassesBodyLimit()) request.AbandonBody();

  ReplyWriter writer(*stream_, incoming.BeginReply());
  const Status sent = writer.Send(*response);
  if (!sent) {
    if (phase_ != Phase::kShed) {
      server_.Report(sent.error().Wrap("reply to {} broken off", ClientName()));
    }
  } else if (response->status == kSwitchingProtocols && response->take_over) {
    TakeOver(*response);
  }

  // The client may be waiting for the end of the connection, and need not wait for the work below.
  const bool goes_on = sent && writer.KeepsAlive();
  if (!goes_on) stream_->CloseWrite();
  request.Finish(writer.Summary());
  return goes_on;
}

void Connection::Refuse(const Error& error) {
  const int status = StatusOf(error, 0);
  if (status == 0) return;

  stream_->SetWriteDeadline(DeadlineAfter(kLingerTime));
  const Response response =
      TextResponse(fmt::format("{} {}", status, ReasonPhrase(status)), status);
  if (ReplyWriter(*stream_, {}).Send(response)) Linger();
}

void Connection::TakeOver(const Response& response) {
  stream_->SetContext(accepting_);
  stream_->SetDeadline(kNoDeadline);
  response.take_over(*stream_, input_);
}

// Closing with input unread resets the connection, which can cost the client the reply.
void Connection::Linger() {
  stream_->CloseWrite();
  stream_->SetReadContext(running_);
  stream_->SetReadDeadline(DeadlineAfter(kLingerTime));
  Discard(*stream_).Ignore();  // The client has had its reply, whatever it sends now.
}

// The watch is set up once, by the first request that needs it, and serves all later ones.
const Context& Connection::WhileClientStays() {
  if (!client_stays_) {
    client_stays_ = running_.WithCancel();
    if (const Status watched = server_.hang_ups.Watch(*stream_, *client_stays_); !watched) {
      server_.Report(watched.error().Wrap("failed to watch {}", ClientName()));
    }
  }
  return *client_stays_;
}

Duration Connection::HeaderTimeout() const {
  return std::min(server_.options.header_timeout, server_.options.read_timeout);
}

std::string Connection::ClientName() const {
  return client_ ? client_->ToString() : "local client";
}

}  // namespace velmor::http
