#include <algorithm>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "services/admin/hubs/hub_routes.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

struct BlockchainSettings {
  std::string vss_id;
  bool sensor_block_enabled = false;
  bool action_steps_block_enabled = false;
  bool action_result_block_enabled = false;
  std::optional<std::string> blockchain_credential;
  std::optional<std::string> public_key;
  std::optional<std::string> private_key;
  std::optional<std::string> fingerprint;

  static constexpr auto kFields =
      Fields(Field("vssId", &BlockchainSettings::vss_id),
             Field("sensorBlockEnabled", &BlockchainSettings::sensor_block_enabled),
             Field("actionStepsBlockEnabled", &BlockchainSettings::action_steps_block_enabled),
             Field("actionResultBlockEnabled", &BlockchainSettings::action_result_block_enabled),
             Field("blockchainCredential", &BlockchainSettings::blockchain_credential),
             Field("publicKey", &BlockchainSettings::public_key),
             Field("privateKey", &BlockchainSettings::private_key),
             Field("fingerprint", &BlockchainSettings::fingerprint));
};

struct AccessSettings {
  std::string vss_id;
  bool client_certificate_enabled = false;
  bool accessible_all_users = false;
  std::vector<std::string> accessible_users;

  static constexpr auto kFields =
      Fields(Field("vssId", &AccessSettings::vss_id),
             Field("clientCertificateEnabled", &AccessSettings::client_certificate_enabled),
             Field("accessibleAllUsers", &AccessSettings::accessible_all_users),
             Field("accessibleUsers", &AccessSettings::accessible_users));
};

struct RegenerateRequest {
  std::string vss_id;
  static constexpr auto kFields = Fields(Field("vssId", &RegenerateRequest::vss_id));
};

struct KeyPairReply {
  std::string public_key;
  std::string pkcs12;
  std::string fingerprint;

  static constexpr auto kFields =
      Fields(Field("publicKey", &KeyPairReply::public_key), Field("pkcs12", &KeyPairReply::pkcs12),
             Field("fingerprint", &KeyPairReply::fingerprint));
};

std::optional<std::string> NullIfEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The opening that every route shares: the caller, the hub ID, and the hub's record.
struct Opened {
  std::optional<User> caller;
  Vss vss;
  http::Response refusal;
  explicit operator bool() const { return caller.has_value(); }
};

Opened Open(HubApi& api, std::string_view hub_id, bool reading, const Gated& caller) {
  if (hub_id.empty()) {
    return {.refusal = Envelope::Failure(400, kMessageBadRequest)
                           .Log(std::string("vssId missing"))
                           .PutDirect()};
  }
  if (reading && !IsOwnHub(*caller.user, hub_id)) {
    return {.refusal = Envelope::Forbidden().LogPutDirect()};
  }
  Result<std::optional<Vss>> found = FindManagedHub(api.service.store.Primary(), hub_id);
  if (!found) {
    return {.refusal = Envelope::Failure(500, kMessageDatabase).Log(found.error()).PutDirect()};
  }
  if (!*found) return {.refusal = Envelope::Failure(404, kMessageNotFound).LogPutDirect()};
  return {.caller = caller.user, .vss = std::move(**found)};
}

// Readers are editors, and hub accounts for their own hub.
Gated RequireReader(HubApi& api, const http::Request& request) {
  Gated caller = RequireDirect(api, request);
  if (caller && !caller.user->CanEditVSS() && caller.user->role != kRoleHubAccount) {
    return {.refusal = Envelope::Forbidden().LogPutDirect()};
  }
  return caller;
}

// Changes the properties of the hub under the write lock, so that a status report meanwhile is
// kept.
http::Response ChangeProperties(HubApi& api, std::string_view hub_id,
                                const std::function<bool(Vss&, VssProperty&)>& change) {
  const Refusable<void> changed = TransactRefusable<void>(
      api.service.store.Primary(), [&](Connection& transaction) -> Refusable<void> {
        Result<std::optional<Vss>> found = FindManagedHub(transaction, hub_id);
        if (!found) return Refuse(500, kMessageDatabase, found.error());
        if (!*found) return Refuse(404, kMessageNotFound);
        Vss& vss = **found;
        VssProperty property = vss.GetProperty();
        if (!change(vss, property)) return Refuse(500, "fail to update managed hub");
        vss.PutProperty(property);
        if (Status saved = SaveVss(transaction, vss); !saved) {
          return Refuse(500, "fail to update managed hub", saved.error());
        }
        return {};
      });
  if (!changed) return changed.error().PutDirect();
  return DirectReply(std::string(kMessageSuccess));
}

// The hub's private key and its ledger credential are secrets. The credential goes whole only to
// administrators; anyone else who may read it learns whether it is set by its digest.
std::string CredentialShown(const User& caller, std::string credential) {
  if (credential.empty() || caller.IsAdmin()) return credential;
  return EncodeBase64(crypto::Digest(crypto::Hash::kSha256, credential));
}

http::Response GetBlockchain(http::Request& request, HubApi& api) {
  const Gated caller = RequireReader(api, request);
  if (!caller) return caller.refusal;
  const std::string hub_id = request.QueryValue("vssId");
  Opened opened = Open(api, hub_id, true, caller);
  if (!opened) return std::move(opened.refusal);
  const std::string& salt = api.hubs.Keys().hub_key_salt;
  const VssProperty property = opened.vss.GetProperty();
  // A hub learns only whether its credential is the one here.
  std::string credential =
      CredentialShown(*opened.caller, opened.vss.BlockchainCredential(property, salt));
  BlockchainSettings settings{.vss_id = hub_id,
                              .sensor_block_enabled = property.SensorBlockEnabled(),
                              .action_steps_block_enabled = property.ActionStepsBlockEnabled(),
                              .action_result_block_enabled = property.ActionResultBlockEnabled(),
                              .blockchain_credential = std::move(credential)};
  if (const std::optional<HubKeyPair> pair = opened.vss.GetKeyPair(salt)) {
    settings.public_key = NullIfEmpty(pair->public_key);
    // The key opens with the hub ID: only administrators and the hub itself get it.
    if (opened.caller->IsAdmin() || opened.caller->role == kRoleHubAccount) {
      settings.private_key = NullIfEmpty(pair->pkcs12);
    }
    settings.fingerprint = NullIfEmpty(pair->fingerprint);
  }
  return DirectReply(settings);
}

http::Response UpdateBlockchain(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanEditVSS);
  if (!caller) return caller.refusal;
  Result<BlockchainSettings> body = BindJson<BlockchainSettings>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).PutDirect();
  Opened opened = Open(api, body->vss_id, false, caller);
  if (!opened) return std::move(opened.refusal);
  return ChangeProperties(api, body->vss_id, [&](Vss& vss, VssProperty& property) {
    property.SetSensorBlockEnabled(body->sensor_block_enabled);
    property.SetActionStepsBlockEnabled(body->action_steps_block_enabled);
    property.SetActionResultBlockEnabled(body->action_result_block_enabled);
    const std::string& salt = api.hubs.Keys().hub_key_salt;
    std::optional<std::string> credential = body->blockchain_credential;
    // An editor who was shown the digest and sends it back keeps the credential.
    if (const std::string stored = vss.BlockchainCredential(property, salt);
        credential && !stored.empty() && *credential != stored &&
        *credential == CredentialShown(*caller.user, stored)) {
      credential = stored;
    }
    return vss.SetBlockchainCredential(property, credential, salt);
  });
}

http::Response RegenerateKeyPair(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanEditVSS);
  if (!caller) return caller.refusal;
  Result<RegenerateRequest> body = BindJson<RegenerateRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).PutDirect();
  Opened opened = Open(api, body->vss_id, false, caller);
  if (!opened) return std::move(opened.refusal);
  const HubKeys& keys = api.hubs.Keys();
  // Made before the write lock is taken: it takes a second or so.
  Result<std::optional<HubKeyPair>> pair = keys.generate_key_pair(opened.vss.loomix_id, true);
  if (!pair || !*pair) {
    return Envelope::Failure(500, kMessageDatabase)
        .Log(pair ? Error("no key pair was made") : pair.error())
        .PutDirect();
  }
  const Refusable<HubKeyPair> made = TransactRefusable<HubKeyPair>(
      api.service.store.Primary(), [&](Connection& transaction) -> Refusable<HubKeyPair> {
        Result<std::optional<Vss>> found = FindManagedHub(transaction, body->vss_id);
        if (!found) return Refuse(500, kMessageDatabase, found.error());
        if (!*found) return Refuse(404, kMessageNotFound);
        Vss& vss = **found;
        if (Status filed = vss.FileCertificate(transaction, **pair); !filed) {
          return Refuse(500, kMessageDatabase, filed.error());
        }
        vss.SetKeyPair(*pair, keys.hub_key_salt);
        if (Status saved = SaveVss(transaction, vss); !saved) {
          return Refuse(500, kMessageDatabase, saved.error());
        }
        return **pair;
      });
  if (!made) return made.error().PutDirect();
  // The new key stays with administrators, as the settings keep it.
  return DirectReply(KeyPairReply{.public_key = made->public_key,
                                  .pkcs12 = caller.user->IsAdmin() ? made->pkcs12 : "",
                                  .fingerprint = made->fingerprint});
}

http::Response GetAccess(http::Request& request, HubApi& api) {
  const Gated caller = RequireReader(api, request);
  if (!caller) return caller.refusal;
  const std::string hub_id = request.QueryValue("vssId");
  Opened opened = Open(api, hub_id, true, caller);
  if (!opened) return std::move(opened.refusal);
  const VssProperty property = opened.vss.GetProperty();
  AccessSettings settings{.vss_id = hub_id,
                          .client_certificate_enabled = property.ClientCertificateEnabled(),
                          .accessible_all_users = property.AccessibleAllUsers(),
                          .accessible_users = opened.vss.GetAccessibleUsers()};
  if (settings.accessible_all_users) {
    Result<std::vector<User>> users =
        SelectUsers(api.service.store.Primary(), "role IN (?, ?, ?)",
                    MakeArguments(kRoleAdmin, kRoleNormal, kRoleMaintainer));
    if (!users) return Envelope::Failure(500, kMessageDatabase).Log(users.error()).PutDirect();
    settings.accessible_users.clear();
    for (const User& user : *users) settings.accessible_users.push_back(user.username);
  }
  return DirectReply(settings);
}

http::Response UpdateAccess(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanEditVSS);
  if (!caller) return caller.refusal;
  Result<AccessSettings> body = BindJson<AccessSettings>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).PutDirect();
  // The names are stored joined with commas, and a hub splits them there: a name that holds a
  // comma would let two other users in, and not its own.
  if (!body->accessible_all_users &&
      std::ranges::any_of(body->accessible_users, [](const std::string& name) {
        return name.find(',') != std::string::npos;
      })) {
    return Envelope::Failure(400, kMessageBadRequest)
        .Log(std::string("a user name with a comma"))
        .PutDirect();
  }
  Opened opened = Open(api, body->vss_id, false, caller);
  if (!opened) return std::move(opened.refusal);
  return ChangeProperties(api, body->vss_id, [&](Vss& vss, VssProperty& property) {
    property.SetClientCertificateEnabled(body->client_certificate_enabled);
    property.SetAccessibleAllUsers(body->accessible_all_users);
    vss.SetAccessibleUsers(body->accessible_all_users ? std::vector<std::string>()
                                                      : body->accessible_users);
    return true;
  });
}

}  // namespace

void AddHubSettingsRoutes(http::Router& api, HubApi& hubs) {
  api.Get("/loomixBlockchainSettings",
          [&hubs](http::Request& request) { return GetBlockchain(request, hubs); });
  api.Post("/loomixBlockchainSettings",
           [&hubs](http::Request& request) { return UpdateBlockchain(request, hubs); });
  api.Post("/regenerateLoomixKeyPair",
           [&hubs](http::Request& request) { return RegenerateKeyPair(request, hubs); });
  api.Get("/loomixAccessControlSettings",
          [&hubs](http::Request& request) { return GetAccess(request, hubs); });
  api.Post("/loomixAccessControlSettings",
           [&hubs](http::Request& request) { return UpdateAccess(request, hubs); });
}

}  // namespace velmor::admin
