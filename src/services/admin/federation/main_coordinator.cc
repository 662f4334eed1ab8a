#include "services/admin/federation/main_coordinator.h"

#include "platform/installation/keys.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr int64_t kAskedForClearPassword = 400;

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
  const std::string url = fmt::format(
      "{}{}/api/login", host.find("://") == std::string_view::npos ? "https://" : "", host);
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

}  // namespace velmor::admin
