// The client of the main coordinator that a node is registered with: the service's own login with
// its hub account, the logins of the node's users, the forwarding of requests, the model lists
// kept there, and the check of bearer tokens that the node does not know.
//
// Every identity has a session of its own at the main coordinator: a user who signed in through
// it keeps that session, and the requests that user sends are forwarded under it. The requests of
// the organisation's routes from other users go under the hub account's session, which the client
// logs in again whenever the main coordinator has forgotten it; those of a user's own files never
// do, and go under no session at all. So no login changes on whose behalf another user's requests
// run, and no user of the node acts there as the hub.

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "net/http/client/client.h"
#include "net/http/request.h"
#include "services/admin/login/login_request.h"
#include "value/record.h"

namespace velmor::admin {

// A time-out on the way to the main coordinator. The text is its host and " is unreachable".
inline constexpr ErrorKind kErrMainCoordUnreachable{"main coordinator is unreachable"};

struct BasicUserResponse {
  std::string first_name;
  std::string last_name;
  std::string org_id;
  std::string org_name;
  std::string role;  // What a main coordinator's user reply record states.

  static constexpr auto kFields = Fields(Field("firstName", &BasicUserResponse::first_name),
                                         Field("lastName", &BasicUserResponse::last_name),
                                         Field("orgId", &BasicUserResponse::org_id),
                                         Field("orgName", &BasicUserResponse::org_name),
                                         Field("role", &BasicUserResponse::role).OmitEmpty());
};

struct BasicLoginResponse {
  int64_t code = 0;
  std::string message;
  std::vector<BasicUserResponse> response;

  static constexpr auto kFields = Fields(Field("code", &BasicLoginResponse::code),
                                         Field("message", &BasicLoginResponse::message),
                                         Field("response", &BasicLoginResponse::response));
};

struct ModelItem {
  std::string name;
  int64_t size = 0;
  std::string date;
  int64_t version = 0;
  std::optional<std::string> source;
  bool deployed = false;

  static constexpr auto kFields = Fields(
      Field("name", &ModelItem::name), Field("size", &ModelItem::size),
      Field("date", &ModelItem::date), Field("version", &ModelItem::version),
      Field("source", &ModelItem::source).OmitEmpty(), Field("deployed", &ModelItem::deployed));
};

// `host` with "https://" before it unless it names a scheme with "://", as a host with a port
// such as "hub.example:8443" does not. Fails when the result is no URL.
Result<std::string> EnsureURLSchemeOrHTTPS(std::string_view host);

// The text of the client's errors, which begins with `host`: a time-out gives the error of kind
// kErrMainCoordUnreachable.
Error MainCoordError(std::string_view host, std::string_view operation, const Error& cause);
Error MainCoordError(std::string_view host, std::string_view operation, std::string_view detail);

struct MainCoordinatorSettings {
  // Whom to trust: by default the system's roots.
  http::ClientOptions trust;
  // For a whole request; zero is none.
  Duration timeout = std::chrono::seconds(10);

  // The time-out from MAIN_COORDINATOR_TIMEOUT.
  static MainCoordinatorSettings FromEnvironment();
};

// Whose session may carry a forwarded request whose sender has none of its own there.
enum class ForwardScope {
  // What any signed-in user may do for the organisation: the hub account's session.
  kOrganization,
  // What a user does as that user, such as with the user's own files or an upload that the user
  // will own: no session, so that the main coordinator refuses the request ("Not logged in").
  // Under the hub account every user of the node would be one and the same user there.
  kUser,
};

// The header in which a node names the client, by its address, of a login or token check that it
// sends on to its main coordinator, with the one-time token of the node subject and that address:
// the main then gives the client turns and waits of its own, where every client of the node would
// share the node's, and one who guessed at the node would keep the others out.
inline constexpr std::string_view kForwardedClientHeader = "Velmor-Forwarded-Client";

// Whom a login or token check at this main coordinator comes from, for its turns and the waits
// that failed ones earn: the address of its sender, or the client that a node names in
// kForwardedClientHeader. A token that does not hold counts against its sender, as every failed
// check of a token does.
std::string ForwardedClient(http::Request& request);

// Adds to `headers` the header that names `client` as ForwardedClient() reads it, unless the
// client is empty.
Status NameForwardedClient(http::Headers& headers, std::string_view client);

// The login request of the service's hub account, made afresh for each login.
using ServiceLoginRequest = std::function<Result<LoginRequest>()>;

// A reply of the main coordinator to a forwarded request, whose body may still be on its way.
struct ForwardedReply {
  int status = 0;
  std::string content_type;
  std::optional<uint64_t> content_length;
  std::unique_ptr<Reader> body;
};

// All methods may be called from any thread.
class MainCoordinatorClient {
 public:
  MainCoordinatorClient(MainCoordinatorSettings settings, ServiceLoginRequest service_login);

  // Logs the service in with its hub account.
  Result<BasicLoginResponse> LoginMainCoordinator(const Context& context, std::string_view host);

  // A user's login; on success the session that it opened stays with `user_id` once the caller
  // has called KeepUserSession(), which it does when it knows the local account.
  struct UserLogin {
    BasicLoginResponse answer;
    http::Client session;
  };
  // `client` is the address of the one who logs in, which goes along in kForwardedClientHeader.
  Result<UserLogin> LoginMainCoordinator(const Context& context, std::string_view host,
                                         const LoginRequest& login, std::string_view client = {});
  void KeepUserSession(const std::string& user_id, http::Client session);
  // Lets the session of `user_id` go when the user logs out. Until the user logs in through the
  // main coordinator again, the user's requests reach it under no login, never the hub's.
  void ForgetUserSession(const std::string& user_id);

  // Sends `request` on to the same path there, without its query: its method, its body when it
  // declares one, and its Content-Type. `user_id` and `scope` choose the session; with `repeat`,
  // a reply that nobody is logged in makes the service log in and send once more, on the hub
  // account's session only.
  Result<ForwardedReply> DoMainCoordinatorProxy(http::Request& request, std::string_view host,
                                                const std::string& user_id, bool repeat,
                                                ForwardScope scope = ForwardScope::kOrganization);

  // The model list of a forwarded request.
  Result<std::vector<ModelItem>> ListMainCoordModelFiles(http::Request& request,
                                                         std::string_view host,
                                                         const std::string& user_id);
  // The main coordinator's own models, under the hub account's session.
  Result<std::vector<ModelItem>> ListMainCoordLocalModelFiles(const Context& context,
                                                              std::string_view host, bool repeat);

  // No error when the main coordinator holds `token` as active; else kErrInvalidToken, or the
  // failure to ask. `client`, who presents the token, goes along in kForwardedClientHeader.
  Status MainHubIntrospectToken(const Context& context, std::string_view host,
                                std::string_view token, std::string_view client = {});

  // Lets the clients go with their sessions: the next requests follow the proxy settings then in
  // force. Users keep the right to their own sessions, which are empty until they log in again.
  void DropClients();

 private:
  struct Body;

  http::Client NewClient() const;
  http::Client ServiceClient();
  // The user's session when there is one, else the hub account's, or none for the user's own
  // files; and whether it is the hub account's.
  std::pair<http::Client, bool> ClientFor(const std::string& user_id, ForwardScope scope);
  Result<BasicLoginResponse> Login(const Context& context, const http::Client& client,
                                   std::string_view host, const LoginRequest& login,
                                   std::string_view for_client = {});
  Result<ForwardedReply> MainCoordinatorSendRequest(
      const Context& context, const http::Client& client, std::string_view host,
      const std::string& method, const std::string& path, const std::string& content_type,
      const std::shared_ptr<Body>& body, bool repeat, bool on_service_session);

  MainCoordinatorSettings settings_;
  ServiceLoginRequest service_login_;
  std::mutex mutex_;
  std::optional<http::Client> service_client_;
  std::map<std::string, std::optional<http::Client>> user_sessions_;
};

}  // namespace velmor::admin
