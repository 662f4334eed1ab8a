#include <array>

#include "services/admin/host/host_values.h"
#include "services/admin/hubs/hub_routes.h"
#include "services/admin/store/identity.h"
#include "services/admin/store/key_pairs.h"

namespace velmor::admin {
namespace {

// Kept by the managed-hub routes, the status reports and the per-hub settings; the registry
// neither shows nor takes them.
constexpr std::array<std::string_view, 8> kProtectedKeys = {"useClientCert",
                                                            "accessibleAllUsers",
                                                            "useBlockChain",
                                                            "blockchainCredential",
                                                            "isSensorBlockEnabled",
                                                            "isActionResultBlockEnabled",
                                                            "isActionStepsBlockEnabled",
                                                            "status"};

using PropertyMap = std::map<std::string, std::string>;

struct VssResponse {
  std::string id;
  std::string name;
  std::string org_id;
  std::optional<std::string> owner_id;
  std::vector<std::string> users;
  bool is_managed = false;
  PropertyMap property;
  std::string loomix_version;

  static constexpr auto kFields =
      Fields(Field("id", &VssResponse::id), Field("name", &VssResponse::name),
             Field("orgId", &VssResponse::org_id), Field("ownerId", &VssResponse::owner_id),
             Field("users", &VssResponse::users), Field("isManaged", &VssResponse::is_managed),
             Field("property", &VssResponse::property),
             Field("loomixVersion", &VssResponse::loomix_version).OmitEmpty());
};

struct ServerRequest {
  std::string id;
  std::string name;
  PropertyMap property;

  static constexpr auto kFields =
      Fields(Field("id", &ServerRequest::id), Field("name", &ServerRequest::name),
             Field("property", &ServerRequest::property));
};

struct Pkcs12Request {
  std::string password;
  static constexpr auto kFields = Fields(Field("password", &Pkcs12Request::password));
};

struct Pkcs12Response {
  std::string server_public_key;
  std::string server_pkcs12;

  static constexpr auto kFields =
      Fields(Field("serverPublicKey", &Pkcs12Response::server_public_key),
             Field("serverPkcs12", &Pkcs12Response::server_pkcs12));
};

struct HubCertRequest {
  std::string fingerprint;
  std::string loomix_id;

  static constexpr auto kFields = Fields(Field("fingerprint", &HubCertRequest::fingerprint),
                                         Field("loomixId", &HubCertRequest::loomix_id));
};

PropertyMap WithoutProtectedKeys(PropertyMap map) {
  for (const std::string_view key : kProtectedKeys) map.erase(std::string(key));
  return map;
}

VssResponse MakeVssResponse(const Vss& vss) {
  return {.id = vss.uuid,
          .name = vss.name,
          .org_id = vss.org_id,
          .owner_id = vss.owner_id.empty() ? std::nullopt : std::make_optional(vss.owner_id),
          .is_managed = vss.owner_id.empty(),
          .property = WithoutProtectedKeys(vss.GetProperty().Map()),
          .loomix_version = vss.loomix_version};
}

http::Response Success(Value response) {
  return Envelope(200, kMessageSuccess, std::move(response)).Put();
}

template <typename T>
http::Response SuccessList(const std::vector<T>& items) {
  return Success(ToValue(items).value_or(Value()));
}

http::Response Missing(std::string_view what) {
  return Envelope::Failure(400, kMessageBadRequest).Log(std::string(what)).Put();
}

// Envelope 401 without a session, 403 unless `allowed` says yes to the caller.
Gated RequireRole(HubApi& api, const http::Request& request, bool (*allowed)(const User&)) {
  Gated gated = api.authentication.RequireAuthenticated(request);
  if (gated && !allowed(*gated.user)) return {.refusal = Envelope::Forbidden().LogPut()};
  return gated;
}

bool IsEditor(const User& user) { return user.CanEditVSS(); }

Refusable<Vss> FindLive(const Executor& database, std::string_view uuid) {
  Result<std::optional<Vss>> found = database.Find<Vss>(
      fmt::format("SELECT {} FROM vsses WHERE uuid = ? AND {}", ColumnList<Vss>(), kNotDeleted),
      uuid);
  if (!found) return Refuse(500, kMessageDatabase, found.error());
  if (!*found) return Refuse(404, kMessageNotFound);
  return std::move(**found);
}

http::Response Index(http::Request& request, HubApi& api) {
  const Gated caller = RequireRole(api, request, IsEditor);
  if (!caller) return caller.refusal;
  // A person's own servers are never listed, so the role "normal" sees none.
  if (caller.user->role == kRoleNormal) return Success(Value(List()));
  Result<std::vector<Vss>> records =
      SelectVss(api.service.store.Primary(),
                fmt::format("{} AND need_activated_until IS NULL", kManagedHubCondition));
  if (!records) return Envelope::Failure(500, kMessageDatabase).Log(records.error()).Put();
  std::vector<VssResponse> views;
  for (const Vss& vss : *records) {
    if (vss.loomix_id.empty() || vss.GetProperty().VssId().empty()) {
      return Envelope::Failure(400, "loomixId or vssId missing").LogPut();
    }
    views.push_back(MakeVssResponse(vss));
  }
  return SuccessList(views);
}

http::Response Register(http::Request& request, HubApi& api) {
  const Gated caller = RequireRole(api, request, IsEditor);
  if (!caller) return caller.refusal;
  Result<ServerRequest> body = BindJson<ServerRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->name.empty()) return Missing("name missing");
  Vss vss = Vss::Make(body->name, caller.user->org_id, caller.user->user_id);
  VssProperty property;
  property.Map() = WithoutProtectedKeys(std::move(body->property));
  vss.loomix_id = property.VssId();
  vss.PutProperty(property);
  if (Status inserted = InsertVss(api.service.store.Primary(), vss); !inserted) {
    return Envelope::Failure(500, "fail to register hub").Log(inserted.error()).Put();
  }
  return SuccessList(std::vector{MakeVssResponse(vss)});
}

http::Response Update(http::Request& request, HubApi& api) {
  const Gated caller = RequireRole(api, request, IsEditor);
  if (!caller) return caller.refusal;
  Result<ServerRequest> body = BindJson<ServerRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->id.empty() || body->name.empty()) return Missing("id or name missing");
  PropertyMap changes = WithoutProtectedKeys(std::move(body->property));
  // Read under the write lock, so that an unregistration or a status report meanwhile is neither
  // undone nor written over with what was read before it.
  const Refusable<Vss> updated = TransactRefusable<Vss>(
      api.service.store.Primary(), [&](Connection& transaction) -> Refusable<Vss> {
        Refusable<Vss> found = FindLive(transaction, body->id);
        if (!found) return found;
        Vss& vss = *found;
        VssProperty property = vss.GetProperty();
        if (!vss.owner_id.empty()) {
          if (vss.owner_id != caller.user->user_id) return Refuse(403, kMessageForbidden);
          vss.name = body->name;
          // The protected keys stay with the record; everything else is replaced.
          PropertyMap kept = property.Map();
          for (auto entry = kept.begin(); entry != kept.end();) {
            const bool is_protected = std::find(kProtectedKeys.begin(), kProtectedKeys.end(),
                                                entry->first) != kProtectedKeys.end();
            entry = is_protected ? std::next(entry) : kept.erase(entry);
          }
          kept.merge(changes);
          property.Map() = std::move(kept);
          if (const std::string hub_id = property.VssId(); !hub_id.empty()) vss.loomix_id = hub_id;
        } else {
          // A managed hub keeps its name, hub ID and addresses here.
          for (const char* key : {"vssId", "ipv4Addr", "ipv6Addr"}) changes.erase(key);
          for (auto& [key, value] : changes) property.Map()[key] = value;
        }
        vss.PutProperty(property);
        if (Status saved = SaveVss(transaction, vss); !saved) {
          return Refuse(500, "fail to update hub", saved.error());
        }
        return std::move(vss);
      });
  if (!updated) return updated.error().Put();
  return SuccessList(std::vector{MakeVssResponse(*updated)});
}

http::Response Unregister(http::Request& request, HubApi& api) {
  const Gated caller = RequireRole(api, request, IsEditor);
  if (!caller) return caller.refusal;
  Result<ServerRequest> body = BindJson<ServerRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->id.empty()) return Missing("id missing");
  Refusable<Vss> found = FindLive(api.service.store.Primary(), body->id);
  if (!found) return found.error().Put();
  if (found->owner_id != caller.user->user_id) return Envelope::Forbidden().LogPut();
  if (Status deleted = DeleteVss(api.service.store.Primary(), found->id); !deleted) {
    return Envelope::Failure(500, kMessageDatabase).Log(deleted.error()).Put();
  }
  return SuccessList(std::vector{MakeVssResponse(*found)});
}

http::Response GeneratePkcs12(http::Request& request, HubApi& api) {
  const Gated caller = RequireRole(api, request, IsEditor);
  if (!caller) return caller.refusal;
  Result<Pkcs12Request> body = BindJson<Pkcs12Request>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->password.empty()) return Missing("password missing");
  if (const Status checked = CheckKeyStorePassword("password", body->password); !checked) {
    return Envelope::Failure(400, kMessageBadRequest).Log(checked.error()).Put();
  }
  Result<std::optional<HubKeyPair>> pair = api.hubs.Keys().generate_key_pair(body->password, false);
  if (!pair) return Envelope::Failure(500, "fail to generate key pair").Log(pair.error()).Put();
  Pkcs12Response response;
  if (*pair)
    response = {.server_public_key = (*pair)->public_key, .server_pkcs12 = (*pair)->pkcs12};
  return SuccessList(std::vector{response});
}

http::Response GetHubCert(http::Request& request, HubApi& api) {
  const Gated caller = RequireRole(api, request, [](const User& user) {
    return user.IsAdmin() || user.role == kRoleHubAccount;
  });
  if (!caller) return caller.refusal;
  Result<HubCertRequest> body = BindJson<HubCertRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->fingerprint.empty()) return Missing("fingerprint missing");
  std::string condition = "fingerprint = ?";
  Arguments arguments = MakeArguments(body->fingerprint);
  if (!body->loomix_id.empty()) {
    condition += " AND " + IdentityCondition("loomix_id");
    arguments.emplace_back(body->loomix_id);
  }
  Result<std::vector<std::tuple<std::string, std::string>>> found =
      api.service.store.Primary().All<std::tuple<std::string, std::string>>(
          fmt::format("SELECT certificate, loomix_id FROM loomix_certs WHERE {} ORDER BY id",
                      condition),
          arguments);
  if (!found) return Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put();
  std::vector<std::string> certificates;
  for (const auto& [certificate, hub_id] : *found) {
    if (body->loomix_id.empty() || SameIdentity(hub_id, body->loomix_id)) {
      certificates.push_back(certificate);
    }
  }
  return SuccessList(certificates);
}

}  // namespace

void AddServerRoutes(http::Router& api, HubApi& hubs) {
  api.Get("/listServer", [&hubs](http::Request& request) { return Index(request, hubs); });
  api.Post("/registerServer", [&hubs](http::Request& request) { return Register(request, hubs); });
  api.Post("/updateServer", [&hubs](http::Request& request) { return Update(request, hubs); });
  api.Post("/unregisterServer",
           [&hubs](http::Request& request) { return Unregister(request, hubs); });
  api.Post("/generateServerPkcs12",
           [&hubs](http::Request& request) { return GeneratePkcs12(request, hubs); });
  api.Post("/getLoomixCert", [&hubs](http::Request& request) { return GetHubCert(request, hubs); });
}

}  // namespace velmor::admin
