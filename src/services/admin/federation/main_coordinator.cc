#include "services/admin/federation/main_coordinator.h"

#include "platform/installation/keys.h"
#include "services/admin/access/access.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr int64_t kAskedForClearPassword = 400;

std::string UrlOf(std::string_view host, std::string_view path) {
  return fmt::format("{}{}{}", host.find("://") == std::string_view::npos ? "https://" : "", host,
                     path);
}

struct Introspection {
  int64_t code = 0;
  struct Activity {
    bool active = false;
    static constexpr auto kFields = Fields(Field("active", &Activity::active));
  } response;
  static constexpr auto kFields =
      Fields(Field("code", &Introspection::code), Field("response", &Introspection::response));
};

}  // namespace

Result<BasicLoginResponse> MainCoordinatorLogin::Post(const Context& context,
                                                      const std::string& url,
                                                      const LoginRequest& login) const {
  http::ClientRequest request{.method = "POST",
                              .url = url,
                              .headers = {{"Content-Type", "application/json"}},
                              .body = TRY(json::Encode(login))};
  const http::Reply reply = TRY(client_.Fetch(context, request), "main coordinator login");
  if (reply.status != http::kOk) {
    return Errorf("main coordinator login: {}", reply.StatusText());
  }
  return TRY(json::Decode<BasicLoginResponse>(reply.body), "main coordinator login response");
}

Result<BasicLoginResponse> MainCoordinatorLogin::Login(const Context& context,
                                                       std::string_view host,
                                                       const LoginRequest& login) const {
  const std::string url = UrlOf(host, "/api/login");
  LoginRequest sealed = login;
  sealed.encrypted_password = TRY(installation::EncryptWebLoginPassword(login.password));
  sealed.password.clear();
  BasicLoginResponse answer = TRY(Post(context, url, sealed));
  if (answer.code == kAskedForClearPassword) {
    LoginRequest clear = login;
    clear.encrypted_password.clear();
    answer = TRY(Post(context, url, clear));
  }
  if (answer.code != http::kOk) return Errorf("main coordinator login: code {}", answer.code);
  return answer;
}

Status MainCoordinatorLogin::Introspect(const Context& context, std::string_view host,
                                        std::string_view token) const {
  Object body;
  body["token"] = Value(token);
  const http::ClientRequest request{.method = "POST",
                                    .url = UrlOf(host, "/api/introspect"),
                                    .headers = {{"Content-Type", "application/json"}},
                                    .body = TRY(json::Encode(Value(std::move(body))))};
  const http::Reply reply = TRY(client_.Fetch(context, request), "main coordinator introspect");
  if (reply.status != http::kOk) {
    return Errorf("main coordinator introspect: {}", reply.StatusText());
  }
  const Introspection answer = TRY(json::Decode<Introspection>(reply.body));
  if (answer.code != http::kOk || !answer.response.active) return Error(kErrInvalidToken);
  return {};
}

}  // namespace velmor::admin
