#include "base/time_layout.h"
#include "platform/coordinator/one_time_token.h"
#include "services/admin/broker/broker.h"
#include "services/admin/federation/main_coordinator.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/api/user_api.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

struct TokenReply {
  std::string id;
  std::string display_name;
  std::string token;
  std::string token_hash;
  std::optional<int64_t> expiry;  // Seconds since 1970; null for a token that never expires.

  static constexpr auto kFields =
      Fields(Field("id", &TokenReply::id), Field("displayName", &TokenReply::display_name),
             Field("token", &TokenReply::token), Field("tokenHash", &TokenReply::token_hash),
             Field("expiry", &TokenReply::expiry));
};

struct CreateTokenRequest {
  std::string display_name;
  std::optional<int64_t> expiry;
  static constexpr auto kFields = Fields(Field("displayName", &CreateTokenRequest::display_name),
                                         Field("expiry", &CreateTokenRequest::expiry));
};

struct IntrospectRequest {
  std::string token;
  static constexpr auto kFields = Fields(Field("token", &IntrospectRequest::token));
};

struct CertificatesRequest {
  std::vector<std::string> users;
  static constexpr auto kFields = Fields(Field("users", &CertificatesRequest::users));
};

struct CertificateEntry {
  std::string username;
  std::string public_key;
  static constexpr auto kFields = Fields(Field("username", &CertificateEntry::username),
                                         Field("publicKey", &CertificateEntry::public_key));
};

TokenReply ReplyOf(const AccessToken& token) {
  TokenReply reply{.id = token.token_id,
                   .display_name = token.display_name,
                   .token = token.secret,
                   .token_hash = token.secret_hash};
  if (!token.expires_at.IsZero()) reply.expiry = token.expires_at.Unix();
  return reply;
}

Value ValueOf(const auto& record) { return ToValue(record).value_or(Value()); }

http::Response Direct(int code, std::string_view message, const Detail& cause = {}) {
  return Envelope::Failure(code, message, cause).LogPutDirect();
}

http::Response ListTokens(http::Request& request, UserApi& users) {
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  Result<std::vector<AccessToken>> tokens =
      GetAccessTokensForUser(users.service.store.Primary(), caller.user->user_id);
  if (!tokens) return Direct(500, kMessageDatabase, tokens.error());
  List replies;
  for (const AccessToken& token : *tokens) replies.push_back(ValueOf(ReplyOf(token)));
  return Envelope(200, kMessageSuccess, Value(std::move(replies))).Put();
}

http::Response CreateToken(http::Request& request, UserApi& users) {
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  Result<CreateTokenRequest> body = BindJson<CreateTokenRequest>(request);
  if (!body) return Direct(400, kMessageBadRequest, body.error());
  const Time expiry = body->expiry.value_or(0) == 0 ? Time() : Time::FromUnix(*body->expiry);
  // A time beyond them is stored as a text that does not read back, and would never expire.
  if (!IsInFourDigitYears(expiry)) {
    return Direct(400, kMessageBadRequest, Error("expiry must lie in the years 1 to 9999"));
  }
  // The first instant of the year 1 is what a record without expiry holds: a token given it would
  // never expire, where it ought to have expired long ago.
  if (body->expiry.value_or(0) != 0 && expiry.IsZero()) {
    return Direct(400, kMessageBadRequest,
                  Error("expiry 0001-01-01T00:00:00Z would stand for no expiry"));
  }
  Result<AccessToken> token = NewAccessToken(body->display_name, expiry, caller.user->user_id);
  if (!token) return Direct(400, kMessageBadRequest, token.error());
  if (const Status stored = InsertAccessToken(users.service.store.Primary(), *token); !stored) {
    return Direct(500, kMessageDatabase, stored.error());
  }
  return Envelope(200, kMessageSuccess, ValueOf(ReplyOf(*token))).Put();
}

http::Response DeleteToken(http::Request& request, UserApi& users) {
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  const Database database = users.service.store.Primary();
  Result<AccessToken> token =
      GetAccessTokenForUser(database, caller.user->user_id, request.Variable("tokenId"));
  if (!token) return Direct(500, kMessageDatabase, token.error());
  if (const Status deleted = DeleteAccessToken(database, token->token_id); !deleted) {
    return Direct(500, kMessageDatabase, deleted.error());
  }
  return Envelope(200, kMessageSuccess).Put();
}

http::Response Introspect(http::Request& request, UserApi& users) {
  Result<IntrospectRequest> body = BindJson<IntrospectRequest>(request);
  if (!body) return Direct(400, kMessageBadRequest, body.error());
  Object reply;
  reply["active"] = Value(false);
  Result<AccessToken> token = Error(kErrInvalidToken);
  // Anybody may ask, so a client's wrong tokens slow its later questions; a node asks for its
  // clients, and names them.
  const bool active =
      !body->token.empty() &&
      coordinator::ProcessTokenChecks().Check(request.GetContext(), ForwardedClient(request), [&] {
        token = FindUsableAccessToken(users.service.store.Primary(), body->token);
        return token.has_value();
      });
  if (active) {
    token->secret.clear();
    reply = ValueOf(ReplyOf(*token)).Members();
    reply["active"] = Value(true);
  }
  return Envelope(200, kMessageSuccess, Value(std::move(reply))).Put();
}

http::Response UserCertificate(http::Request& request, UserApi& users) {
  const std::string user_id = request.QueryValue("userId");
  if (user_id.empty()) {
    return Envelope::Failure(400, kMessageBadRequest)
        .Log(std::string("userId missing"))
        .PutDirect();
  }
  const std::optional<User> caller = users.authentication.GetAuthenticatedUser(request);
  if (!caller) return Direct(401, kMessageNotLoggedIn);
  if (!caller->IsAdmin() && caller->user_id != user_id) return Direct(403, kMessageForbidden);
  Result<std::optional<User>> user = FindUserById(users.service.store.Primary(), user_id);
  if (!user) return Envelope::Failure(500, kMessageDatabase).Log(user.error()).PutDirect();
  if (!*user) return Direct(404, kMessageNotFound);
  http::Response response = http::ContentResponse("text/plain", (*user)->public_key);
  response.headers.Set("Content-Disposition",
                       fmt::format("attachment; filename={}.cer", (*user)->username));
  return response;
}

http::Response UserCertificates(http::Request& request, UserApi& users) {
  Result<CertificatesRequest> body = BindJson<CertificatesRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->users.empty()) {
    return Envelope::Failure(400, kMessageBadRequest).Log(std::string("empty users")).Put();
  }
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  if (caller.user->role != kRoleHubAccount) return Envelope::Forbidden().LogPut();
  Result<std::vector<User>> found = FindUsersByNames(users.service.store.Primary(), body->users);
  if (!found) return Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put();
  List entries;
  for (const User& user : *found) {
    entries.push_back(
        ValueOf(CertificateEntry{.username = user.username, .public_key = user.public_key}));
  }
  return Envelope(200, kMessageSuccess, Value(std::move(entries))).Put();
}

http::Response OwnKeyStore(http::Request& request, UserApi& users) {
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  if (!caller.user->CanLoginVS() && caller.user->role != kRoleHubAccount) {
    return Envelope::Forbidden().LogPut();
  }
  const std::optional<HubKeyPair> pair = caller.user->GetKeyPair(users.settings.user_key_salt);
  if (!pair) {
    return Envelope::Failure(500, kMessageInternal).Log(std::string("key pair not found")).Put();
  }
  return Envelope(200, kMessageSuccess, Value(List{Value(pair->pkcs12)})).Put();
}

http::Response BrokerCertificate(http::Request& request, UserApi& users) {
  const std::optional<User> caller = users.authentication.GetAuthenticatedUser(request);
  if (!caller) return Direct(401, kMessageNotLoggedIn);
  if (!caller->IsAdmin()) return Direct(403, kMessageForbidden);
  Result<std::string> certificate = ReadMQTTCertificate(request.GetContext());
  if (!certificate) return BareReply(500, "Failed to read MQTT certificate", certificate.error());
  http::Response response =
      http::ContentResponse("application/x-pem-file", std::move(*certificate));
  response.headers.Set("Content-Disposition", "attachment; filename=mqtt-cert.pem");
  return response;
}

}  // namespace

void AddCredentialRoutes(http::Router& api, UserApi& users) {
  api.Get("/user/tokens", [&users](http::Request& request) { return ListTokens(request, users); });
  api.Post("/user/tokens",
           [&users](http::Request& request) { return CreateToken(request, users); });
  api.Delete("/user/tokens/{tokenId}",
             [&users](http::Request& request) { return DeleteToken(request, users); });
  api.Post("/introspect", [&users](http::Request& request) { return Introspect(request, users); });
  api.Get("/getUserCert",
          [&users](http::Request& request) { return UserCertificate(request, users); });
  api.Post("/getUserCert",
           [&users](http::Request& request) { return UserCertificates(request, users); });
  api.Get("/getUserPkcs12",
          [&users](http::Request& request) { return OwnKeyStore(request, users); });
  api.Get("/getMQTTCert",
          [&users](http::Request& request) { return BrokerCertificate(request, users); });
}

}  // namespace velmor::admin
