#include "net/http/reverse_proxy.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>

#include "base/fair_seats.h"
#include "base/task.h"
#include "base/text.h"
#include "net/http/provenance.h"
#include "net/http/wire.h"
#include "net/stream.h"

namespace velmor::http {
namespace {

constexpr size_t kCopyChunkSize = 32 * 1024;
constexpr size_t kMaxReplyHeadSize = 1 << 20;
constexpr Duration kContinueTimeout = 1s;
// How long an upload may take to wind up after the reply has ended.
constexpr Duration kUploadGrace = 50ms;

constexpr std::string_view kHopByHopHeaders[] = {
    "Connection",        "Proxy-Connection",    "Keep-Alive", "Proxy-Authenticate", "Te", "Trailer",
    "Transfer-Encoding", "Proxy-Authorization", "Upgrade"};

// The protocol that a message asks for, or agrees to, changing to; empty when there is none.
std::string_view UpgradeOf(const Headers& headers) {
  return headers.HasToken("Connection", "Upgrade") ? headers.Get("Upgrade") : "";
}

Headers ForNextHop(const Headers& received, std::string_view upgrade) {
  Headers headers = received;
  for (const std::string_view name : received.GetList("Connection")) headers.Remove(name);
  for (const std::string_view name : kHopByHopHeaders) headers.Remove(name);
  if (!upgrade.empty()) {
    headers.Add("Connection", "Upgrade");
    headers.Add("Upgrade", upgrade);
  }
  return headers;
}

std::string ForwardedHead(const Request& request, const ReverseProxyOptions& options) {
  Headers headers = ForNextHop(request.headers, UpgradeOf(request.headers));
  if (options.edit_request_headers) options.edit_request_headers(headers);
  if (options.replace_host || !headers.Has("Host")) headers.Set("Host", options.address);
  if (request.client) {
    const std::string client = request.client->ip.ToString();
    std::vector<std::string_view> route = headers.GetAll("X-Forwarded-For");
    route.push_back(client);
    headers.Set("X-Forwarded-For", Join(route, ", "));
  }
  // The framing is stated anew, as "Connection" may have named, and so removed, its header.
  if (const std::optional<uint64_t> length = request.ContentLength()) {
    headers.Set("Content-Length", std::to_string(*length));
  } else if (request.HasBody()) {
    headers.Add("Transfer-Encoding", "chunked");
  }

  std::string head = fmt::format("{} {}{}{} HTTP/1.1\r\n", request.method,
                                 request.RawPath().empty() ? "/" : request.RawPath(),
                                 request.RawQuery().empty() ? "" : "?", request.RawQuery());
  headers.AppendTo(head);
  return head + "\r\n";
}

bool MayRepeat(const Request& request) {
  return !request.HasBody() &&
         (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS");
}

}  // namespace

// The other server, and the idle connections to it.
class ReverseProxy::Peer {
 public:
  explicit Peer(ReverseProxyOptions options) : options_(std::move(options)) {}

  const ReverseProxyOptions& Options() const { return options_; }

  // The connection that was used last and is still open, or null.
  std::unique_ptr<net::Stream> TakeIdle() {
    const std::lock_guard lock(mutex_);
    const Deadline now = std::chrono::steady_clock::now();
    std::erase_if(idle_, [now](const Idle& idle) { return idle.expiry <= now; });
    while (!idle_.empty()) {
      std::unique_ptr<net::Stream> stream = std::move(idle_.back().stream);
      idle_.pop_back();
      if (stream->IsQuiet()) return stream;
    }
    return nullptr;
  }

  void Keep(std::unique_ptr<net::Stream> stream) {
    stream->SetContext({});
    const std::lock_guard lock(mutex_);
    idle_.push_back({std::move(stream), DeadlineAfter(options_.idle_timeout)});
    if (idle_.size() > options_.max_idle_connections) idle_.pop_front();
  }

  // One more request's place in flight, once it is its client's turn; fails at the bound. When
  // every place is taken, or every place of its client, the request whose body comes slowest of
  // those gives up its place, as a connection does at the server's bound: a client that trickles
  // the bodies of its requests would hold every place for as long as it liked.
  Result<FairSeats::Permit> TakeSeat(Request& request, const std::string& client) {
    if (const FairSeats::Room room = seats_.RoomFor(client); room != FairSeats::Room::kFree) {
      ShedSlowestUpload(room == FairSeats::Room::kKeyFull ? &client : nullptr);
    }
    const CancelableContext waiting = request.GetContext().WithTimeout(options_.seat_wait);
    return seats_.Acquire(waiting, client, options_.max_exchanges_of_one_client);
  }

  // A request that holds a place, while it does.
  struct Seated {
    std::string client;
    Request* request;
  };

  std::list<Seated>::iterator Seat(std::string client, Request& request) {
    const std::lock_guard lock(seated_mutex_);
    return seated_.insert(seated_.end(), {std::move(client), &request});
  }

  void Unseat(std::list<Seated>::iterator seated) {
    const std::lock_guard lock(seated_mutex_);
    seated_.erase(seated);
  }

  Response Fail(const Error& error) const {
    if (options_.report) {
      options_.report(error);
    } else {
      std::fprintf(stderr, "http: proxy error: %s\n", error.Text().c_str());
    }
    return EmptyResponse(kBadGateway);
  }

 private:
  struct Idle {
    std::unique_ptr<net::Stream> stream;
    Deadline expiry;
  };

  // Of the requests seated, of `client` when it is given, the one whose body comes slowest; the
  // lock keeps it from ending meanwhile.
  void ShedSlowestUpload(const std::string* client) {
    const std::lock_guard lock(seated_mutex_);
    Request* slowest = nullptr;
    double slowest_rate = 0;
    for (const Seated& seated : seated_) {
      if (client != nullptr && seated.client != *client) continue;
      const std::optional<double> rate = seated.request->BodyRate();
      if (rate && (slowest == nullptr || *rate < slowest_rate)) {
        slowest = seated.request;
        slowest_rate = *rate;
      }
    }
    if (slowest != nullptr) slowest->AbandonBody();
  }

  const ReverseProxyOptions options_;
  FairSeats seats_{options_.max_exchanges, options_.max_exchanges_of_one_client};
  std::mutex mutex_;
  std::deque<Idle> idle_;
  std::mutex seated_mutex_;
  std::list<Seated> seated_;
};

// A request's place among those in flight, held until its reply has been relayed, which may be long
// after the handler has returned.
class ReverseProxy::Slot {
 public:
  // The seat is given back before the peer, whose seats they are, may go. The request outlives
  // the slot.
  Slot(std::shared_ptr<Peer> peer, FairSeats::Permit seat, std::string client, Request& request)
      : peer_(std::move(peer)),
        seat_(std::move(seat)),
        seated_(peer_->Seat(std::move(client), request)) {}
  ~Slot() { peer_->Unseat(seated_); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  const std::shared_ptr<Peer> peer_;
  const FairSeats::Permit seat_;
  const std::list<Peer::Seated>::iterator seated_;
};

// One request and its reply on one connection. It lives for as long as the Response made of it.
class ReverseProxy::Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<Peer> peer, std::shared_ptr<Slot> slot, Request& request,
           std::unique_ptr<net::Stream> stream)
      : peer_(std::move(peer)),
        slot_(std::move(slot)),
        request_(request),
        stream_(std::move(stream)),
        input_(*stream_) {
    stream_->SetContext(request.GetContext());
  }

  ~Exchange() {
    const bool uploaded = upload_.Wait(Context().WithTimeout(kUploadGrace)).has_value();
    if (uploaded && body_sent_ && keep_alive_ && reply_->Finished() && input_.Peek(0)->empty()) {
      peer_->Keep(std::move(stream_));
      return;
    }
    stream_->Close();
    if (upload_.Size() > 0) request_.AbandonBody();
  }

  Result<Response> Run() {
    std::string head = ForwardedHead(request_, peer_->Options());
    if (request_.HasBody() && request_.headers.Has("Expect")) {
      TRY(stream_->Write(std::exchange(head, {})));
      if (std::optional<MessageHead> refusal = TRY(AwaitContinue())) return Relay(*refusal);
    }

    // The head and the first piece of the body, which is all of most, leave together from here. The
    // rest follows from a task, since the peer may answer before it has read everything.
    TRY(SendPiece(std::move(head)));
    if (!body_sent_) TRY(upload_.Spawn([this](const Context&) { return SendRest(); }));

    MessageHead reply = TRY(ReadReplyHead());
    while (IsInterim(reply)) reply = TRY(ReadReplyHead());
    return Relay(reply);
  }

  // Whether the peer has begun to answer.
  bool Answered() const { return reply_.has_value(); }

 private:
  static bool IsInterim(const MessageHead& head) {
    return head.status < kOk && head.status != kSwitchingProtocols;
  }

  // Gives the peer a moment to refuse the body, and gives its reply if it does.
  Result<std::optional<MessageHead>> AwaitContinue() {
    stream_->SetReadDeadline(DeadlineAfter(kContinueTimeout));
    const bool is_silent = input_.Peek().Is(kErrDeadlineExceeded);
    stream_->SetReadDeadline(kNoDeadline);
    if (is_silent) return std::nullopt;

    MessageHead head = TRY(ReadReplyHead());
    if (IsInterim(head)) return std::nullopt;
    return head;
  }

  // Sends `wire` and the next piece of the request's body.
  Status SendPiece(std::string wire) {
    bool is_last = true;
    if (request_.HasBody()) {
      char buffer[kCopyChunkSize];
      // The peer would wait for ever for the rest of a body that broke off.
      ScopeExit hang_up([this] { stream_->Close(); });
      const std::string_view piece(buffer, TRY(request_.Body().Read(buffer)));
      hang_up.Dismiss();

      bytes_sent_ += piece.size();
      const std::optional<uint64_t> length = request_.ContentLength();
      is_last = piece.empty() || bytes_sent_ == length;
      if (length) {
        wire += piece;
      } else {
        AppendChunk(wire, piece);
        if (is_last) wire += kLastChunk;
      }
    }
    TRY(stream_->Write(wire));
    body_sent_ = is_last;
    return {};
  }

  Status SendRest() {
    while (!body_sent_) TRY(SendPiece({}));
    return {};
  }

  Result<MessageHead> ReadReplyHead() {
    if (TRY(input_.Peek()).empty()) return kErrEndOfStream;
    reply_.emplace(input_,
                   request_.method == "HEAD" ? MessageReader::kReplyToHead : MessageReader::kReply);
    return reply_->ReadHead(kMaxReplyHeadSize);
  }

  Result<Response> Relay(const MessageHead& head) {
    if (head.status == kSwitchingProtocols) return RelayUpgrade(head);
    keep_alive_ = head.keep_alive;
    Headers headers = ForNextHop(head.headers, "");
    if (peer_->Options().edit_reply_headers) peer_->Options().edit_reply_headers(headers);
    return Response{
        .status = head.status,
        .headers = std::move(headers),
        .producer = std::bind_front(&Exchange::CopyBody, shared_from_this()),
        .length = reply_->Length(),
        .on_failure = std::bind_front(&Peer::Fail, peer_),
    };
  }

  // Whatever the peer has sent is passed on before waiting for more, which event streams need.
  Status CopyBody(BodyWriter& body) {
    if (!reply_->Length()) TRY(body.Flush());
    char buffer[kCopyChunkSize];
    while (const size_t count = TRY(reply_->Read(buffer))) {
      TRY(body.Write({buffer, count}));
      if (!reply_->Finished()) TRY(body.Flush());
    }
    return {};
  }

  Result<Response> RelayUpgrade(const MessageHead& head) {
    const std::string_view asked = UpgradeOf(request_.headers);
    const std::string_view granted = UpgradeOf(head.headers);
    if (asked.empty() || !EqualsIgnoreCase(asked, granted)) {
      return Errorf("peer switched to protocol {} when {} was requested", Quote(granted),
                    Quote(asked));
    }
    TRY(upload_.Wait(request_.GetContext()));
    return Response{.status = kSwitchingProtocols,
                    .headers = ForNextHop(head.headers, granted),
                    .take_over = std::bind_front(&Exchange::Join, shared_from_this())};
  }

  // Copies both ways until the peer has no more to say, or either connection fails.
  void Join(net::Stream& client, Reader& from_client) {
    // Not the request's context: a client that has only finished sending still awaits its answer.
    stream_->SetContext(client.GetContext());
    TaskGroup upward;
    const Status started = upward.Spawn([&](const Context&) {
      if (Copy(*stream_, from_client)) return stream_->CloseWrite();
      stream_->Close();
    });
    if (started) Copy(client, input_).Ignore();  // However it ends, there is nobody to tell.
    client.Close();
    stream_->Close();
  }

  const std::shared_ptr<Peer> peer_;
  const std::shared_ptr<Slot> slot_;
  Request& request_;
  std::unique_ptr<net::Stream> stream_;
  BufferedReader input_;
  std::optional<MessageReader> reply_;
  bool keep_alive_ = false;
  // The upload's own while it runs.
  uint64_t bytes_sent_ = 0;
  bool body_sent_ = false;
  TaskGroup upload_;
};

ReverseProxy::ReverseProxy(ReverseProxyOptions options)
    : peer_(std::make_shared<Peer>(std::move(options))) {}

Response ReverseProxy::operator()(Request& request) const {
  // The peer would refuse such a body too, after the proxy had passed on what it could take.
  if (request.PassesBodyLimit()) return DefaultErrorResponse(BodyTooLarge());
  std::string client = net::ClientHost(RelayedClient(request));
  Result<FairSeats::Permit> seat = peer_->TakeSeat(request, client);
  if (!seat) {
    return DefaultErrorResponse(
        WithStatus(kServiceUnavailable, Error("too many requests relayed at once")));
  }
  const auto slot = std::make_shared<Slot>(peer_, std::move(*seat), std::move(client), request);
  Result<Response> response = Forward(request, slot);
  if (response) return std::move(*response);
  return request.PassesBodyLimit() ? DefaultErrorResponse(BodyTooLarge())
                                   : peer_->Fail(response.error());
}

Result<Response> ReverseProxy::Forward(Request& request, const std::shared_ptr<Slot>& slot) const {
  if (std::unique_ptr<net::Stream> idle = peer_->TakeIdle()) {
    const auto exchange = std::make_shared<Exchange>(peer_, slot, request, std::move(idle));
    Result<Response> response = exchange->Run();
    // The peer may have closed the idle connection just as it was taken. A client that has left
    // is not worth a new one.
    if (response || exchange->Answered() || !MayRepeat(request) || request.GetContext().Done()) {
      return response;
    }
  }
  const ReverseProxyOptions& options = peer_->Options();
  auto stream = TRY(net::Dial(request.GetContext(), options.address, {.tls = options.tls}));
  return std::make_shared<Exchange>(peer_, slot, request, std::move(stream))->Run();
}

}  // namespace velmor::http
