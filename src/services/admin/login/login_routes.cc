#include "services/admin/login/login_routes.h"

#include "base/text.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

http::Response Reply(Envelope envelope, http::Headers headers) {
  http::Response response = envelope.Put();
  for (const auto& field : headers) response.headers.Add(field.name, field.value);
  return response;
}

http::Response WebLogin(http::Request& request, ServiceContext& service, LoginChain& chain) {
  Result<LoginRequest> login = BindJson<LoginRequest>(request);
  if (!login) return Envelope::Failure(400, kMessageBadRequest, login.error()).LogPut();
  login->Lowerize();
  // The web interface sends the password itself; "encpwd" is for the client application.
  if (login->user_name.empty() || login->password.empty()) {
    return Envelope::Failure(400, kMessageBadRequest, std::string("username or password missing"))
        .LogPut();
  }
  if (login->user_name.size() > kLongestUserName) {
    return Envelope::Failure(400, kMessageBadRequest, std::string("username too long")).LogPut();
  }
  if (!service.store.Ready(true)) {
    return Envelope::Failure(500, kMessageInternal, std::string("database is not ready")).LogPut();
  }
  LoginOutcome outcome = chain.DoAuthenticate(request, *login, false, false);
  if (!outcome.admitted) return std::move(outcome.refusal);
  Envelope envelope(200, kMessageSuccess, UserResponseList(outcome.admitted->response));
  envelope.Set("timeSyncStat", Value("true"));
  envelope.Set("isFirstTimeLogin", Value(chain.HasDefaultAuthenticate()));
  return Reply(std::move(envelope), std::move(outcome.admitted->headers));
}

http::Response ClientLogin(http::Request& request, ServiceContext& service, LoginChain& chain,
                           bool token_mode) {
  Result<LoginRequest> login = BindJson<LoginRequest>(request);
  if (!login) {
    ServiceLog()->Print(fmt::format("{}, {}", kMessageBadRequest, login.error()));
    return Envelope::Failure(400, kMessageBadRequest).Put();
  }
  login->Lowerize();
  if (const Status opened = login->DecryptPassword(); !opened) {
    return Envelope::Failure(500, kMessageInternal).Log(opened.error()).Put();
  }
  if (login->user_name.empty() || login->password.empty()) {
    return Envelope::Failure(400, kMessageBadRequest)
        .Log(std::string("username or password missing"))
        .Put();
  }
  if (login->user_name.size() > kLongestUserName) {
    return Envelope::Failure(400, kMessageBadRequest).Log(std::string("username too long")).Put();
  }
  if (!service.store.Ready(true)) {
    return Envelope::Failure(500, "database is not ready").LogPut();
  }
  LoginOutcome outcome = chain.DoAuthenticate(request, *login, token_mode, true);
  if (!outcome.admitted) return std::move(outcome.refusal);
  if (token_mode) {
    outcome.admitted->response.access_token = "";
    outcome.admitted->response.refresh_token = "";
  }
  return Reply(Envelope(200, kMessageSuccess, UserResponseList(outcome.admitted->response)),
               std::move(outcome.admitted->headers));
}

}  // namespace

void AddLoginRoutes(http::Router& api, ServiceContext& service, LoginChain& chain,
                    Authentication& authentication) {
  api.Post("/webLogin", [&service, &chain](http::Request& request) {
    return WebLogin(request, service, chain);
  });
  api.Post("/login", [&service, &chain](http::Request& request) {
    return ClientLogin(request, service, chain, false);
  });
  api.Post("/tokenLogin", [&service, &chain](http::Request& request) {
    return ClientLogin(request, service, chain, true);
  });
  api.Get("/logout", [&service, &authentication](http::Request& request) {
    http::Response response =
        http::ContentResponse("application/json; charset=utf-8", json::EncodeText("success"));
    if (const std::optional<User> user = authentication.GetAuthenticatedUser(request)) {
      service.main_coordinator.ForgetUserSession(user->user_id);
      // A copy of the cookie, kept elsewhere, ends with it.
      if (const Status ended = authentication.EndUserSessions(user->user_id); !ended) {
        ServiceLog()->Print(fmt::format("fail to end sessions, {}", ended.error()));
      }
    }
    authentication.EndSession(request, response.headers);
    return response;
  });
  api.Get("/refresh", [](http::Request& request) {
    const std::vector<std::string> parts = Split(request.headers.Get("Authorization"), " ");
    if (parts.size() == 2 && parts[0] == "Bearer") {
      return Envelope::Failure(400, kMessageBadRequest)
          .Log(Error("token auth not supported"))
          .Put();
    }
    return Envelope::NotLoggedIn().LogPut();
  });
}

}  // namespace velmor::admin
