#include "services/admin/federation/main_coordinator.h"

#include "base/file.h"
#include "base/task.h"
#include "base/text.h"
#include "net/address.h"
#include "net/url.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/keys.h"
#include "services/admin/access/access.h"
#include "services/admin/federation/peer_client.h"
#include "services/admin/managers/http_client_factory.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr int64_t kAskedForClearPassword = 400;
constexpr int64_t kNotLoggedInCode = 401;
// A body up to this size is kept in memory for the repeat after a login; a larger one in a file.
constexpr uint64_t kBodyInMemory = 1 << 20;

struct CodeMessageResponse {
  int64_t code = 0;
  std::string message;
  static constexpr auto kFields = Fields(Field("code", &CodeMessageResponse::code),
                                         Field("message", &CodeMessageResponse::message));

  bool SaysNotLoggedIn() const {
    return code == kNotLoggedInCode &&
           (message.starts_with("Not logged in") || message.starts_with("Not login") ||
            message.starts_with("You can not login"));
  }
};

struct ModelListReply {
  int64_t code = 0;
  std::string message;
  std::vector<ModelItem> response;
  static constexpr auto kFields =
      Fields(Field("code", &ModelListReply::code), Field("message", &ModelListReply::message),
             Field("response", &ModelListReply::response));
};

// A list in an envelope of a failure is none: the main coordinator's models are then not known,
// and taking its empty "response" would show that it has none.
Status ListedByMainCoordinator(std::string_view host, std::string_view operation,
                               const ModelListReply& reply) {
  if (reply.code == http::kOk) return {};
  return MainCoordError(host, operation, fmt::format("{} {}", reply.code, reply.message));
}

struct IntrospectAccessTokenRequest {
  std::string token;
  static constexpr auto kFields = Fields(Field("token", &IntrospectAccessTokenRequest::token));
};

struct IntrospectionReply {
  struct Activity {
    bool active = false;
    static constexpr auto kFields = Fields(Field("active", &Activity::active));
  };
  std::optional<Activity> response;
  static constexpr auto kFields = Fields(Field("response", &IntrospectionReply::response));
};

// `path` below the path of the URL of `host`, with one "/" between them.
Result<std::string> JoinedUrl(std::string_view host, std::string_view path) {
  net::Url url = TRY(net::Url::Parse(TRY(EnsureURLSchemeOrHTTPS(host))));
  url.SetPath(fmt::format("{}/{}", TrimSuffix(url.Path(), "/"), TrimPrefix(path, "/")));
  url.raw_query.clear();
  return url.ToString();
}

// Reads a spooled body from its start, however often it is sent.
class SpoolReader : public Reader {
 public:
  explicit SpoolReader(std::shared_ptr<const File> file) : file_(std::move(file)) {}
  Result<size_t> Read(std::span<char> buffer) override {
    const size_t count = TRY(file_->ReadAt(offset_, buffer));
    offset_ += count;
    return count;
  }

 private:
  std::shared_ptr<const File> file_;
  uint64_t offset_ = 0;
};

// An answer is looked at up to this many bytes: the envelope that says nobody is signed in is
// short, and an answer that is longer is passed on as it comes, whatever its length.
constexpr size_t kEnvelopePeek = 64 << 10;

// A body of which the first bytes have been read, to look at them, and are read again.
class PeekedBody : public Reader {
 public:
  explicit PeekedBody(std::unique_ptr<Reader> body)
      : body_(std::move(body)), buffered_(*body_, kEnvelopePeek) {}

  // The first `count` bytes, or all of the body when it is shorter.
  Result<std::string_view> Peek(size_t count) { return buffered_.Peek(count); }
  Result<size_t> Read(std::span<char> buffer) override { return buffered_.Read(buffer); }

 private:
  std::unique_ptr<Reader> body_;
  BufferedReader buffered_;
};

// Peeks at `body` within `limit`, which ends `reading`, the context that the body is read under,
// when it passes: a main coordinator that trickles its answer holds the node's client no longer.
Result<std::string_view> PeekWithin(PeekedBody& body, const CancelableContext& reading,
                                    Duration limit) {
  if (limit <= Duration(0)) return body.Peek(kEnvelopePeek);
  TaskGroup watch;
  TRY(watch.Spawn([&reading, limit](const Context& watching) {
    if (watching.Sleep(limit)) reading.Cancel(Error(kErrDeadlineExceeded, "no answer in time"));
  }));
  const Result<std::string_view> first = body.Peek(kEnvelopePeek);
  watch.Cancel();
  watch.Wait().Ignore();
  TRY(reading.Cause());
  return first;
}

}  // namespace

// The body of a forwarded request, kept so that it can be sent a second time.
struct MainCoordinatorClient::Body {
  http::RequestBody body;
};

Result<std::string> EnsureURLSchemeOrHTTPS(std::string_view host) {
  std::string text(host);
  if (text.find("://") == std::string::npos) text = "https://" + text;
  return TRY(net::Url::Parse(text)).ToString();
}

Error MainCoordError(std::string_view host, std::string_view operation, const Error& cause) {
  if (cause.Is(kErrDeadlineExceeded)) {
    return Error(kErrMainCoordUnreachable, fmt::format("{} is unreachable", host));
  }
  return Errorf("{} {} error, {}", host, operation, cause);
}

Error MainCoordError(std::string_view host, std::string_view operation, std::string_view detail) {
  if (detail.empty()) return Errorf("{} {} error", host, operation);
  return Errorf("{} {} error, {}", host, operation, detail);
}

MainCoordinatorSettings MainCoordinatorSettings::FromEnvironment() {
  return {.timeout =
              TimeLimitFromEnvironment("MAIN_COORDINATOR_TIMEOUT", std::chrono::seconds(10))};
}

MainCoordinatorClient::MainCoordinatorClient(MainCoordinatorSettings settings,
                                             ServiceLoginRequest service_login)
    : settings_(std::move(settings)), service_login_(std::move(service_login)) {}

http::Client MainCoordinatorClient::NewClient() const {
  // Trusting only the system's roots, the options cannot fail.
  return http::Client(
      GetHTTPClientOptions({.with_proxy = true, .timeout = settings_.timeout}, settings_.trust)
          .value_or(settings_.trust));
}

http::Client MainCoordinatorClient::ServiceClient() {
  const std::lock_guard lock(mutex_);
  if (!service_client_) service_client_ = NewClient();
  return *service_client_;
}

std::pair<http::Client, bool> MainCoordinatorClient::ClientFor(const std::string& user_id,
                                                               ForwardScope scope) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = user_sessions_.find(user_id); found != user_sessions_.end()) {
      if (!found->second) found->second = NewClient();
      return {*found->second, false};
    }
  }
  // A client of its own, whose jar nobody else's session can reach.
  if (scope == ForwardScope::kUser) return {NewClient(), false};
  return {ServiceClient(), true};
}

void MainCoordinatorClient::KeepUserSession(const std::string& user_id, http::Client session) {
  const std::lock_guard lock(mutex_);
  user_sessions_.insert_or_assign(user_id, std::move(session));
}

void MainCoordinatorClient::ForgetUserSession(const std::string& user_id) {
  const std::lock_guard lock(mutex_);
  if (const auto found = user_sessions_.find(user_id); found != user_sessions_.end()) {
    found->second.reset();
  }
}

void MainCoordinatorClient::DropClients() {
  const std::lock_guard lock(mutex_);
  service_client_.reset();
  for (auto& [user, session] : user_sessions_) session.reset();
}

std::string ForwardedClient(http::Request& request) {
  std::string address = request.ClientAddress();
  const std::string_view named = request.headers.Get(kForwardedClientHeader);
  const std::string_view token = request.headers.Get(coordinator::kTokenHeader);
  if (named.empty() || token.empty()) return address;
  const Result<std::string> subject = installation::NodeSubject();
  if (!subject || !coordinator::ProcessTokenChecks().Verify(request.GetContext(), address,
                                                            *subject + std::string(named), token)) {
    return address;
  }
  // Counted by its host, as a client that comes directly is: on IPv6 a host may take any address
  // of its /64, and each would otherwise be paced apart.
  return fmt::format("{} through {}", net::ClientHost(named), address);
}

Status NameForwardedClient(http::Headers& headers, std::string_view client) {
  if (client.empty()) return {};
  headers.Set(kForwardedClientHeader, client);
  headers.Set(
      coordinator::kTokenHeader,
      coordinator::GenerateOneTimeToken(TRY(installation::NodeSubject()) + std::string(client)));
  return {};
}

Result<BasicLoginResponse> MainCoordinatorClient::Login(const Context& context,
                                                        const http::Client& client,
                                                        std::string_view host,
                                                        const LoginRequest& login,
                                                        std::string_view for_client) {
  const std::string url = TRY(JoinedUrl(host, "/api/login"));
  http::Headers headers{{"Content-Type", "application/json"}};
  TRY(NameForwardedClient(headers, for_client));
  const auto post = [&](const LoginRequest& body) -> Result<BasicLoginResponse> {
    std::string encoded = TRY(json::Encode(body));
    const http::ClientRequest request{
        .method = "POST", .url = url, .headers = headers, .body = std::move(encoded)};
    Result<http::Reply> reply = client.Fetch(context, request);
    if (!reply) return MainCoordError(host, "login", reply.error());
    if (reply->status != http::kOk) {
      return MainCoordError(host, "login response", reply->StatusText());
    }
    Result<BasicLoginResponse> answer = json::Decode<BasicLoginResponse>(reply->body);
    if (!answer) return MainCoordError(host, "login response", answer.error());
    return answer;
  };
  LoginRequest sealed = login;
  sealed.encrypted_password = TRY(installation::EncryptWebLoginPassword(login.password));
  sealed.password.clear();
  BasicLoginResponse answer = TRY(post(sealed));
  // An older main coordinator cannot open "encpwd", and says so with 400.
  if (answer.code == kAskedForClearPassword) {
    LoginRequest clear = login;
    clear.encrypted_password.clear();
    answer = TRY(post(clear));
  }
  if (answer.code != http::kOk) {
    return MainCoordError(host, "login response", std::to_string(answer.code));
  }
  return answer;
}

Result<BasicLoginResponse> MainCoordinatorClient::LoginMainCoordinator(const Context& context,
                                                                       std::string_view host) {
  const LoginRequest login = TRY(service_login_());
  return Login(context, ServiceClient(), host, login);
}

Result<MainCoordinatorClient::UserLogin> MainCoordinatorClient::LoginMainCoordinator(
    const Context& context, std::string_view host, const LoginRequest& login,
    std::string_view client) {
  http::Client session = NewClient();
  BasicLoginResponse answer = TRY(Login(context, session, host, login, client));
  return UserLogin{.answer = std::move(answer), .session = std::move(session)};
}

Result<ForwardedReply> MainCoordinatorClient::MainCoordinatorSendRequest(
    const Context& context, const http::Client& client, std::string_view host,
    const std::string& method, const std::string& path, const std::string& content_type,
    const std::shared_ptr<Body>& body, bool repeat, bool on_service_session) {
  // A forwarded download may last longer than the limit; it bounds the wait for the reply, and
  // for the first bytes of an answer in JSON.
  const auto started = std::chrono::steady_clock::now();
  std::string url = TRY(JoinedUrl(host, path));
  // The answer goes on to the node's client as it comes, and holds no memory here.
  http::ClientRequest request{.method = method,
                              .url = std::move(url),
                              .reply_timeout = settings_.timeout,
                              .reply_limit = http::kStreamedReplyLimit};
  if (!content_type.empty()) request.headers.Set("Content-Type", content_type);
  if (body) request.body = body->body;
  const CancelableContext reading = context.WithCancel();
  http::StreamedReply reply = TRY(client.Send(reading, request));
  const std::string_view type = Cut(reply.headers.Get("Content-Type"), ";").before;
  ForwardedReply forwarded{.status = reply.status,
                           .content_type = std::string(reply.headers.Get("Content-Type")),
                           .content_length = reply.content_length};
  if (reply.status != http::kOk || type != "application/json") {
    forwarded.body = std::move(reply.body);
    return forwarded;
  }

  // An answer in JSON is the main coordinator's envelope, which the node's client reads as this
  // service's own: anything else is no answer.
  auto peeked = std::make_unique<PeekedBody>(std::move(reply.body));
  const Duration left =
      settings_.timeout <= Duration(0)
          ? Duration(0)
          : std::max(settings_.timeout - Duration(std::chrono::steady_clock::now() - started),
                     Duration(1));
  const std::string_view first = TRY(PeekWithin(*peeked, reading, left));
  if (first.size() >= kEnvelopePeek) {
    if (!TrimSpace(first).starts_with('{')) {
      return Error("the main coordinator's answer is no envelope");
    }
    forwarded.body = std::move(peeked);
    return forwarded;
  }
  const Result<CodeMessageResponse> said = json::Decode<CodeMessageResponse>(first);
  if (!said) return Errorf("the main coordinator's answer is no envelope: {}", said.error());
  if (!repeat || !said->SaysNotLoggedIn() || !on_service_session) {
    forwarded.body = std::move(peeked);
    return forwarded;
  }
  TRY(LoginMainCoordinator(context, host));
  return MainCoordinatorSendRequest(context, ServiceClient(), host, method, path, content_type,
                                    body, false, true);
}

Result<ForwardedReply> MainCoordinatorClient::DoMainCoordinatorProxy(http::Request& request,
                                                                     std::string_view host,
                                                                     const std::string& user_id,
                                                                     bool repeat,
                                                                     ForwardScope scope) {
  std::shared_ptr<Body> body;
  const std::optional<uint64_t> length = request.ContentLength();
  // A body of no declared length, sent in chunks, is spooled as a long one is.
  if (request.HasBody() && length != 0) {
    body = std::make_shared<Body>();
    if (length && *length <= kBodyInMemory) {
      body->body = TRY(request.ReadBody());
    } else {
      File spool = TRY(File::CreateAnonymous());
      const uint64_t copied = TRY(Copy(spool, request.Body()));
      auto shared = std::make_shared<const File>(std::move(spool));
      body->body = http::RequestBody::Reopenable(
          [shared]() -> Result<std::unique_ptr<Reader>> {
            return std::make_unique<SpoolReader>(shared);
          },
          copied);
    }
  }
  const auto [client, on_service_session] = ClientFor(user_id, scope);
  return MainCoordinatorSendRequest(
      request.GetContext(), client, host, request.method, request.Path(),
      std::string(request.headers.Get("Content-Type")), body, repeat, on_service_session);
}

Result<std::vector<ModelItem>> MainCoordinatorClient::ListMainCoordModelFiles(
    http::Request& request, std::string_view host, const std::string& user_id) {
  ForwardedReply reply = TRY(DoMainCoordinatorProxy(request, host, user_id, true));
  const std::string operation(request.Path());
  if (reply.status != http::kOk) {
    return MainCoordError(host, operation,
                          fmt::format("{} {}", reply.status, http::ReasonPhrase(reply.status)));
  }
  const Result<std::string> bytes = ReadAll(*reply.body, kPeerReplyLimit);
  if (!bytes) return MainCoordError(host, operation + " response", bytes.error());
  Result<ModelListReply> list = json::Decode<ModelListReply>(*bytes);
  if (!list) return MainCoordError(host, operation + " response", list.error());
  TRY(ListedByMainCoordinator(host, operation, *list));
  return std::move(list->response);
}

Result<std::vector<ModelItem>> MainCoordinatorClient::ListMainCoordLocalModelFiles(
    const Context& context, std::string_view host, bool repeat) {
  const std::string url = TRY(JoinedUrl(host, "/api/listLocalModels"));
  Result<http::Reply> reply = ServiceClient().Fetch(context, {.url = url});
  if (!reply) return MainCoordError(host, url, reply.error());
  if (reply->status != http::kOk) return MainCoordError(host, url, reply->StatusText());
  Result<ModelListReply> list = json::Decode<ModelListReply>(reply->body);
  if (!list) return MainCoordError(host, url + " response", list.error());
  if (repeat && CodeMessageResponse{list->code, list->message}.SaysNotLoggedIn()) {
    TRY(LoginMainCoordinator(context, host));
    return ListMainCoordLocalModelFiles(context, host, false);
  }
  TRY(ListedByMainCoordinator(host, url, *list));
  return std::move(list->response);
}

Status MainCoordinatorClient::MainHubIntrospectToken(const Context& context, std::string_view host,
                                                     std::string_view token,
                                                     std::string_view client) {
  if (host.empty()) return Error("main hub not specified");
  std::string url = TRY(JoinedUrl(host, "api/introspect"));
  std::string encoded = TRY(json::Encode(IntrospectAccessTokenRequest{std::string(token)}));
  http::Headers headers{{"Content-Type", "application/json"}};
  TRY(NameForwardedClient(headers, client));
  const http::ClientRequest request{.method = "POST",
                                    .url = std::move(url),
                                    .headers = std::move(headers),
                                    .body = std::move(encoded)};
  const http::Reply reply = TRY(ServiceClient().Fetch(context, request));
  const IntrospectionReply answer = TRY(json::Decode<IntrospectionReply>(reply.body));
  if (!answer.response || !answer.response->active) return Error(kErrInvalidToken);
  return {};
}

}  // namespace velmor::admin
