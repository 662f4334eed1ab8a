/*
 * Talks to the cloud account service over HTTP and keeps the one account, the cookie session and a
 * change counter that the calls share under `mutex_`. An operation checks that an account is kept,
 * encodes its input, and goes through VelmorComSendRequest, which checks the HTTP status and then
 * the code inside the reply; DecodeResponse turns the rest into the caller's type. When the reply
 * says that nobody is logged in, AutoLogin runs Login with the kept account and the request is
 * sent once more. Login works without the lock and compares the counter before it stores anything,
 * so a slow login cannot undo a newer change.
 */
#include "services/admin/cloud/cloud_account.h"

#include <cmath>

#include "base/environment.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/url.h"
#include "services/admin/federation/peer_client.h"
#include "services/admin/managers/http_client_factory.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// Compared with the part of the account's version before the first dot: "4.1" gives 4 and is sent
// with the login, "3.9" gives 3 and is left out.
constexpr int64_t kFirstVersionThatSaysItself = 4;

// Matches whole and exact spellings only, so "yes", "tRUE" or "1 " count as false.
bool Flag(std::string_view name) {
  const std::string text = GetEnvironment(name);
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  return false;
}

struct CloudLoginRequest {
  std::string user_name;
  std::string password;
  std::string encrypted_password;
  std::optional<std::string> language;
  std::optional<std::string> velmor_version;

  static constexpr auto kFields =
      Fields(Field("userName", &CloudLoginRequest::user_name),
             Field("password", &CloudLoginRequest::password),
             Field("encpwd", &CloudLoginRequest::encrypted_password),
             Field("language", &CloudLoginRequest::language).OmitEmpty(),
             Field("velmorVersion", &CloudLoginRequest::velmor_version).OmitEmpty());
};

struct ContractNoRequest {
  std::string contract_no;
  static constexpr auto kFields = Fields(Field("contractNo", &ContractNoRequest::contract_no));
};

struct CreateServerRequest {
  std::string contract_no;
  std::string subdomain;
  CloudLoginRequest velmor_com;
  SignUpRequest coord_admin;

  static constexpr auto kFields = Fields(Field("contractNo", &CreateServerRequest::contract_no),
                                         Field("subdomain", &CreateServerRequest::subdomain),
                                         Field("velmorCom", &CreateServerRequest::velmor_com),
                                         Field("coordAdmin", &CreateServerRequest::coord_admin));
};

struct UpdateHostnameInWCRequest {
  std::string loomix_id;
  std::string hostname;
  static constexpr auto kFields = Fields(Field("loomixId", &UpdateHostnameInWCRequest::loomix_id),
                                         Field("hostname", &UpdateHostnameInWCRequest::hostname));
};

// Matches the start of the message, case included. A wording that is not listed here causes no new
// login: the call then fails with the reply's code or message.
bool SaysNotLoggedIn(std::string_view message) {
  return message.starts_with("Not logged in") || message.starts_with("Not login") ||
         message.starts_with("You can not login");
}

// The service's own spelling of the keys may differ in case: they are put in the record's.
Value WithRecordKeys(const Value& object) {
  static constexpr std::string_view kKeys[] = {"Subdomain", "IPAddr",       "OwnerName",
                                               "OrgID",     "ContractNo",   "ForEvaluate",
                                               "Status",    "EstablishedAt"};
  // Anything but an object passes through untouched, which leaves it to the decoder to accept or
  // refuse it.
  if (!object.IsObject()) return object;
  Object keyed;
  for (const auto& [key, member] : object.Members()) {
    std::string name = key;
    for (const std::string_view known : kKeys) {
      // For example "ipaddr" becomes "IPAddr", while a key that matches none keeps its own
      // spelling. If two keys differ only in case, both land on one name and the one visited later
      // wins.
      if (EqualsIgnoreCase(key, known)) name = known;
    }
    keyed[name] = member;
  }
  return Value(std::move(keyed));
}

}  // namespace

// One request as VelmorComSendRequest needs it. `operation` serves the error texts only, so it can
// stay free of the query that `target` carries. By default an HTTP failure adds no detail and a
// bad reply code adds its number.
struct CloudAccountClient::Call {
  std::string operation;
  std::string method = "GET";
  std::string target;  // Path and query, appended to the base address.
  std::optional<std::string> body;
  Detail on_status = Detail::kNone;
  Detail on_code = Detail::kCode;
};

// The frame around the service's answers. `code` is the service's own result, apart from the HTTP
// status, and `response` stays raw JSON because each operation decodes it into a different type.
struct CloudAccountClient::Reply {
  int64_t code = 0;
  std::string message;
  RawJson response;

  static constexpr auto kFields =
      Fields(Field("code", &Reply::code), Field("message", &Reply::message),
             Field("response", &Reply::response));
};

std::string GetModelDownloadPathRequest::ModelWithVersion() const {
  // Versions 0 and 1 both give the bare name; version 2 of "m" gives "m.2".
  return version <= 1 ? file_name : fmt::format("{}.{}", file_name, version);
}

bool KelvaneResponse::Success() const {
  // The text "true" or the number 1 is no boolean and gives false.
  const bool* success = object_["success"].IfBool();
  return success != nullptr && *success;
}

int64_t KelvaneResponse::Code() const {
  const Value& code = object_["code"];
  // The number may be held in any of four forms, so each is tried in turn. A fraction is cut
  // towards zero: 200.9 gives 200 and -1.5 gives -1. Text such as "200" gives 0, the same as a
  // missing code.
  if (const int64_t* whole = code.IfInt()) return *whole;
  if (const uint64_t* whole = code.IfUint()) return static_cast<int64_t>(*whole);
  if (const double* number = code.IfDouble()) return static_cast<int64_t>(std::trunc(*number));
  if (const float* number = code.IfFloat32()) return static_cast<int64_t>(std::trunc(*number));
  return 0;
}

std::string KelvaneResponse::Data() const {
  const std::string* data = object_["data"].IfText();
  return data != nullptr ? *data : std::string();
}

std::string KelvaneResponse::ErrorText() const {
  // The message part is taken from "data": code 400 with data "taken" gives "code=400,
  // message=taken".
  return fmt::format("code={}, message={}", Code(), Data());
}

CloudAccountSettings CloudAccountSettings::FromEnvironment(std::string_view production_mode) {
  // Any one of the three conditions turns the development service on for the whole installation;
  // the mode must be exactly "staging".
  return {.production = GetEnvironment("VELMOR_COM_URL"),
          .development = GetEnvironment("VELMOR_COM_DEV_URL"),
          .prefer_development = production_mode == "staging" ||
                                Flag("USE_WCDEV_INFERENCE_MODELS") || Flag("USE_WCDEV"),
          .timeout = TimeLimitFromEnvironment("VELMOR_COM_TIMEOUT", std::chrono::seconds(60))};
}

CloudAccountClient::CloudAccountClient(CloudAccountSettings settings, http::ClientOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {}

// The installation's preference can only switch towards development: an account flagged for
// development goes there even when the preference is off. The trailing slash is cut because the
// paths appended to the address begin with one. An unset address stays empty, which Login and
// LogoutVelmorCom test for.
std::string CloudAccountClient::SelectVelmorComHost(bool development) const {
  return std::string(TrimSuffix(
      development || settings_.prefer_development ? settings_.development : settings_.production,
      "/"));
}

// Stored() locks `mutex_`, which is not recursive, so this must not be called with the lock held.
std::string CloudAccountClient::BaseAddress() { return SelectVelmorComHost(Stored().development); }

http::ClientOptions CloudAccountClient::SessionOptions() const {
  // Trusting only the system's roots, the options cannot fail.
  http::ClientOptions options =
      GetHTTPClientOptions({.with_proxy = true, .timeout = settings_.timeout}, options_)
          .value_or(options_);
  // Set after the fallback, so that the session keeps its cookies whichever options were chosen.
  options.keep_cookies = true;
  return options;
}

// Builds both clients at first use, and again after DropClients(). The pair is returned by value,
// so a caller goes on with its own copies when another thread resets or replaces the shared ones.
CloudAccountClient::Clients CloudAccountClient::GetClients() {
  const std::lock_guard lock(mutex_);
  if (!clients_) {
    http::ClientOptions options = SessionOptions();
    http::Client session(options);
    // Changed only after the session client has been built from the same options; swapping the two
    // steps would leave the session without cookies.
    options.keep_cookies = false;
    clients_.emplace(Clients{.session = std::move(session), .plain = http::Client(options)});
  }
  return *clients_;
}

// The account and its generation stay as they are, which is what lets the next call log in again
// by itself.
void CloudAccountClient::DropClients() {
  const std::lock_guard lock(mutex_);
  clients_.reset();
}

CloudAccountClient::Call CloudAccountClient::Post(std::string operation, std::string body,
                                                  Detail on_status, Detail on_code) {
  // Built before `operation` is moved into the result. The operation's name is also its path:
  // "getModelItem" goes to "/getModelItem".
  std::string target = "/" + operation;
  return {.operation = std::move(operation),
          .method = "POST",
          .target = std::move(target),
          .body = std::move(body),
          .on_status = on_status,
          .on_code = on_code};
}

bool CloudAccountClient::HasAccount() {
  const std::lock_guard lock(mutex_);
  // Both parts are needed: a user without a password counts as no account, and the operations then
  // return early.
  return !stored_.user.empty() && !stored_.password.empty();
}

StoredCloudAccount CloudAccountClient::Stored() {
  const std::lock_guard lock(mutex_);
  return stored_;
}

void CloudAccountClient::Remember(StoredCloudAccount account) {
  const std::lock_guard lock(mutex_);
  stored_ = std::move(account);
  // Counts even when the same account is stored again, so a conditional login that is under way
  // notices it. The session is left alone; a call that finds it not logged in renews it through
  // AutoLogin.
  ++changes_;
}

Error CloudAccountClient::VelmorComError(std::string_view base, std::string_view operation,
                                         const Error& cause) {
  // A time-out gets its own error kind, so that callers can tell it from other failures, and its
  // text leaves out the operation and the cause.
  if (cause.Is(kErrDeadlineExceeded)) {
    return Error(kErrVelmorComUnreachable, fmt::format("{} is unreachable", base));
  }
  return Errorf("{} {} error, {}", base, operation, cause);
}

// Without a generation the account is kept whatever happened meanwhile. With one, Login still
// returns the service's answer when it was overtaken, so `kept` is what tells the two outcomes
// apart here. A concurrent login that kept the same user, password and service counts as kept.
Result<BasicLoginResponse> CloudAccountClient::LoginVelmorCom(
    const Context& context, const StoredCloudAccount& account,
    std::optional<uint64_t> unchanged_since) {
  if (!unchanged_since) return Login(context, account, Keep::kAlways);
  bool kept = false;
  BasicLoginResponse answer =
      TRY(Login(context, account, Keep::kIfUnchanged, *unchanged_since, &kept));
  if (!kept) {
    return Error(kErrChanged, "the cloud account was changed while its login was under way");
  }
  return answer;
}

uint64_t CloudAccountClient::AccountGeneration() {
  const std::lock_guard lock(mutex_);
  return changes_;
}

Result<BasicLoginResponse> CloudAccountClient::CheckVelmorCom(const Context& context,
                                                              const StoredCloudAccount& account) {
  // This mode skips the logout, which could end the session that other calls are using, and
  // returns before the shared state is touched.
  return Login(context, account, Keep::kNever);
}

// Runs in a fixed order: logout, login, check of the status and the code, and only then the store
// under the lock. Every failure returns before the store, so the former account and session stay
// in place here. A logout that cannot be sent ends the login too, but the HTTP status it gets is
// not looked at.
Result<BasicLoginResponse> CloudAccountClient::Login(const Context& context,
                                                     const StoredCloudAccount& account, Keep keep,
                                                     uint64_t kept_at, bool* kept) {
  // Cleared first, so that each early return reports "not kept".
  if (kept != nullptr) *kept = false;
  const std::string base = SelectVelmorComHost(account.development);
  if (base.empty()) return Error("the cloud account service has no address");
  const Clients clients = GetClients();
  // Whatever session the service kept for this hub ends first, unless this is only a check, whose
  // session is never kept.
  if (keep != Keep::kNever) TRY(clients.plain.Fetch(context, {.url = base + "/logout"}));
  // A new client for each login, so its cookies stay apart from the shared session until the
  // account is stored.
  const http::Client session(SessionOptions());
  const http::Client& client = keep == Keep::kNever ? clients.plain : session;
  CloudLoginRequest body{
      .user_name = account.user, .password = account.password, .language = account.language};
  // A version whose first part is not a number is not sent, and the login goes on without it.
  if (const Result<int64_t> major = ParseInt(Cut(account.version, ".").before);
      major && *major >= kFirstVersionThatSaysItself) {
    body.velmor_version = account.version;
  }
  const std::string encoded = TRY(json::Encode(body));
  Result<http::Reply> reply =
      client.Fetch(context, {.method = "POST",
                             .url = base + "/login",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = encoded});
  if (!reply) return VelmorComError(base, "login", reply.error());
  if (reply->status != http::kOk) {
    return Errorf("{} login response error, {}", base, reply->StatusText());
  }
  Result<BasicLoginResponse> answer = json::Decode<BasicLoginResponse>(reply->body);
  if (!answer) return VelmorComError(base, "login response", answer.error());
  // HTTP 200 alone is no success: the service can refuse a login in the body's code.
  if (answer->code != http::kOk) return Errorf("{} login response error, {}", base, answer->code);
  if (keep == Keep::kNever) return answer;
  // Taken only now, after the network calls. The comparison of generations and the store share
  // this one lock, so no change can slip in between them.
  const std::lock_guard lock(mutex_);
  // A login again with the kept account that an account change overtook keeps the newer one, and
  // the newer one's session.
  if (keep == Keep::kIfUnchanged && changes_ != kept_at) {
    // Unless what came in between keeps this very account, as a login of it at the same time does.
    if (kept != nullptr) {
      *kept = stored_.user == account.user && stored_.password == account.password &&
              stored_.development == account.development;
    }
    return answer;
  }
  // If DropClients() ran during the login there is nothing to replace, and the new session is let
  // go. The account is still kept, and the next call builds new clients and logs in again when the
  // service asks for it.
  if (clients_) clients_->session = session;
  if (kept != nullptr) *kept = true;
  stored_ = {.user = account.user,
             .password = account.password,
             .language = account.language,
             .version = account.version,
             .development = account.development};
  // Automatic logins count as well. If two of them start at generation 5, the first to finish
  // makes it 6 and the second then finds 6 instead of 5 and leaves the first one's session in
  // place.
  ++changes_;
  return answer;
}

void CloudAccountClient::LogoutVelmorCom(const Context& context) {
  // The session to end is at the service of the account that had signed in.
  const std::string base = BaseAddress();
  // Must come after the address is read, since it clears the flag that selects the service. Being
  // a change, it also stops a conditional login under way from bringing the account back.
  Remember({});
  if (!base.empty()) GetClients().plain.Fetch(context, {.url = base + "/logout"}).Ignore();
}

Status CloudAccountClient::AutoLogin(const Context& context) {
  StoredCloudAccount account;
  uint64_t kept_at = 0;
  {
    // The account and its generation are read under one lock so that they belong together. Read
    // separately, a change in between could pair the old account with the new number, and Login
    // would then store the old account over the newer one.
    const std::lock_guard lock(mutex_);
    account = stored_;
    kept_at = changes_;
  }
  // After a logout there is nothing to log in with. The request is still repeated once, and its
  // refusal then becomes the error.
  if (account.user.empty() && account.password.empty()) return {};
  // No `kept` is passed: being overtaken is no failure here, because the repeated request reads
  // the account and session that are kept by then.
  TRY(Login(context, account, Keep::kIfUnchanged, kept_at));
  return {};
}

// Sends at most twice, since the repeat passes `retry` as false. The address and clients are read
// anew on each pass, so the repeat uses the session that the login has just put in place.
Result<CloudAccountClient::Reply> CloudAccountClient::VelmorComSendRequest(const Context& context,
                                                                           const Call& call,
                                                                           bool retry) {
  const std::string base = BaseAddress();
  const Clients clients = GetClients();
  http::ClientRequest request{.method = call.method, .url = base + call.target};
  if (call.body) {
    request.headers = {{"Content-Type", "application/json"}};
    request.body = *call.body;
  }
  const std::string after = call.operation + " response";
  Result<http::Reply> sent = clients.session.Fetch(context, request);
  if (!sent) return VelmorComError(base, call.operation, sent.error());
  // A status other than 200 fails at once, without a new login; only a reply with HTTP 200 can ask
  // for one. With kStatusNumber a 404 of "getModelItem" ends in "getModelItem response error,
  // 404".
  if (sent->status != http::kOk) {
    switch (call.on_status) {
      case Detail::kStatusText:
        return Errorf("{} {} error, {}", base, after, sent->StatusText());
      case Detail::kStatusNumber:
        return Errorf("{} {} error, {}", base, after, sent->status);
      default:
        return Errorf("{} {} error", base, after);
    }
  }
  Result<Reply> reply = json::Decode<Reply>(sent->body);
  if (!reply) return VelmorComError(base, after, reply.error());
  if (reply->code == http::kOk) return reply;
  if (retry && SaysNotLoggedIn(reply->message)) {
    // If the login fails, its error is returned in place of the "not logged in" reply.
    TRY(AutoLogin(context));
    return VelmorComSendRequest(context, call, false);
  }
  if (call.on_code == Detail::kMessage) {
    return Errorf("{} {} error, {}", base, after, reply->message);
  }
  return Errorf("{} {} error, {}", base, after, reply->code);
}

namespace {

std::string WithHubQuery(std::string_view path, std::string_view hub_id) {
  // An empty id leaves the query out altogether; otherwise "/getModelList" with "h1" gives
  // "/getModelList?hubId=h1".
  if (hub_id.empty()) return std::string(path);
  return fmt::format("{}?hubId={}", path, net::EscapeQuery(hub_id));
}

template <typename T>
Result<T> DecodeResponse(const RawJson& response, std::string_view base,
                         std::string_view operation) {
  // A reply without any response text counts as success and gives a default value, such as an
  // empty list, instead of a decoding error.
  if (response.text.empty()) return T();
  Result<T> decoded = json::Decode<T>(response.text);
  if (!decoded) return Errorf("{} {} response error, {}", base, operation, decoded.error());
  return decoded;
}

}  // namespace

Result<std::vector<std::string>> CloudAccountClient::ListVelmorComModels(const Context& context,
                                                                         std::string_view hub_id,
                                                                         bool retry) {
  // This empty list is a success, so a caller cannot tell it from an account that has no models.
  if (!HasAccount()) return std::vector<std::string>();
  const Reply reply = TRY(VelmorComSendRequest(
      context, {.operation = "getModelList", .target = WithHubQuery("/getModelList", hub_id)},
      retry));
  return DecodeResponse<std::vector<std::string>>(reply.response, BaseAddress(), "getModelList");
}

Result<std::vector<FileItem>> CloudAccountClient::ListVelmorComModelWithInfos(
    const Context& context, std::string_view hub_id, bool retry) {
  if (!HasAccount()) return std::vector<FileItem>();
  const Reply reply = TRY(VelmorComSendRequest(
      context, {.operation = "listModelFile", .target = WithHubQuery("/listModelFile", hub_id)},
      retry));
  return DecodeResponse<std::vector<FileItem>>(reply.response, BaseAddress(), "listModelFile");
}

Result<std::vector<UrlItem>> CloudAccountClient::GetVelmorComModelItem(
    const Context& context, const GetModelDownloadPathRequest& request, bool retry) {
  if (!HasAccount()) return std::vector<UrlItem>();
  // Not passed on with TRY, so that an encoding error also names the address and the operation.
  Result<std::string> body = json::Encode(request);
  if (!body) return VelmorComError(BaseAddress(), "getModelItem", body.error());
  const Reply reply = TRY(VelmorComSendRequest(
      context, Post("getModelItem", std::move(*body), Detail::kStatusNumber), retry));
  return DecodeResponse<std::vector<UrlItem>>(reply.response, BaseAddress(), "getModelItem");
}

Result<KelvaneResponse> CloudAccountClient::DedicatedServerAvailable(const Context& context,
                                                                     bool retry,
                                                                     std::string_view contract_no) {
  // The default object reports Success() as false and Code() as 0.
  if (!HasAccount()) return KelvaneResponse();
  const std::string body = TRY(json::Encode(ContractNoRequest{std::string(contract_no)}));
  const Reply reply = TRY(VelmorComSendRequest(
      context, Post("dedicatedserver/available", body, Detail::kNone, Detail::kMessage), retry));
  // Decoded to a generic value, which keeps members that this client does not know.
  return KelvaneResponse(
      TRY(DecodeResponse<Value>(reply.response, BaseAddress(), "dedicatedserver/available")));
}

Result<std::vector<DedicatedServerResponse>> CloudAccountClient::DedicatedServerCreate(
    const Context& context, bool retry, std::string_view contract_no, std::string_view subdomain,
    const SignUpRequest& administrator) {
  if (!HasAccount()) return std::vector<DedicatedServerResponse>();
  // One copy supplies the user, password and version alike, so they cannot come from two different
  // accounts. The version goes out here whatever its number, unlike in Login.
  const StoredCloudAccount account = Stored();
  const CreateServerRequest create{.contract_no = std::string(contract_no),
                                   .subdomain = std::string(subdomain),
                                   .velmor_com = {.user_name = account.user,
                                                  .password = account.password,
                                                  .velmor_version = account.version},
                                   .coord_admin = administrator};
  // Encoded once: a repeat after a new login sends this same body, even if the kept account has
  // changed since.
  const std::string body = TRY(json::Encode(create));
  const Reply reply = TRY(VelmorComSendRequest(
      context, Post("dedicatedserver/create", body, Detail::kNone, Detail::kMessage), retry));
  const std::string base = BaseAddress();
  const Value servers = TRY(DecodeResponse<Value>(reply.response, base, "dedicatedserver/create"));
  std::vector<DedicatedServerResponse> created;
  for (const Value& server : servers.Elements()) {
    // The keys are respelled first so that they match the record's field names. One element that
    // cannot be decoded fails the whole call, and the servers read before it are not returned.
    Result<DedicatedServerResponse> decoded =
        FromValue<DedicatedServerResponse>(WithRecordKeys(server));
    if (!decoded) {
      return Errorf("{} dedicatedserver/create response error, {}", base, decoded.error());
    }
    created.push_back(std::move(*decoded));
  }
  return created;
}

Status CloudAccountClient::UpdateHostnameInWC(const Context& context, bool retry,
                                              std::string_view hub_id, std::string_view host_name) {
  if (!HasAccount()) return {};
  const std::string body =
      TRY(json::Encode(UpdateHostnameInWCRequest{std::string(hub_id), std::string(host_name)}));
  // Only success matters here: the reply's response part is neither decoded nor returned.
  TRY(VelmorComSendRequest(
      context, Post("updateLoomixHostname", body, Detail::kStatusNumber, Detail::kMessage), retry));
  return {};
}

}  // namespace velmor::admin
