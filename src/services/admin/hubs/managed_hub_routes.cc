#include "base/text.h"
#include "platform/coordinator/hub_status.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/hub_settings.h"
#include "platform/installation/keys.h"
#include "services/admin/hubs/hub_routes.h"
#include "services/admin/login/control_manager_gate.h"
#include "services/admin/store/calendars.h"
#include "services/admin/store/identity.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

struct SortRequest {
  std::string order_by;
  std::string order_rule;
  bool show_unactivated = false;

  static constexpr auto kFields =
      Fields(Field("orderBy", &SortRequest::order_by), Field("orderRule", &SortRequest::order_rule),
             Field("showUnactivated", &SortRequest::show_unactivated));
};

struct HubIdRequest {
  std::string vss_id;
  static constexpr auto kFields = Fields(Field("vssId", &HubIdRequest::vss_id));
};

struct UpdateRequest {
  std::string access_token;
  ManagedHub hub;

  static constexpr auto kFields =
      Fields(Field("accessToken", &UpdateRequest::access_token), Embed(&UpdateRequest::hub));
};

http::Response BadRequest(const Detail& cause = {}) {
  return Envelope::Failure(400, kMessageBadRequest).Log(cause).PutDirect();
}

http::Response DatabaseFailure(const Error& cause) {
  return Envelope::Failure(500, kMessageDatabase).Log(cause).PutDirect();
}

http::Response Index(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanReadTrustedVSS);
  if (!caller) return caller.refusal;
  Result<std::vector<Vss>> records =
      SelectVss(api.service.store.Primary(),
                fmt::format("{} AND need_activated_until IS NULL", kManagedHubCondition));
  if (!records) return DatabaseFailure(records.error());

  const std::string local_hub = installation::GetHubIdFromSettings().value_or("");
  const std::string role = api.service.record.Role();
  std::vector<ManagedHub> views;
  for (const Vss& vss : *records) {
    ManagedHub view = MakeManagedHub(vss);
    const bool is_local = !local_hub.empty() && SameIdentity(vss.loomix_id, local_hub);
    view.is_main = is_local && role == kRoleMain;
    view.managed_by = is_local && role == kRoleNode ? api.service.modes.MainCoordinator() : "";
    views.push_back(std::move(view));
  }
  return DirectReply(views);
}

http::Response Sort(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanReadTrustedVSS);
  if (!caller) return caller.refusal;
  Result<SortRequest> body = BindJson<SortRequest>(request);
  if (!body) return BadRequest(body.error());

  std::string condition(kManagedHubCondition);
  if (!body->show_unactivated) condition += " AND need_activated_until IS NULL";
  std::string order = "id";
  if (!body->order_by.empty() && !body->order_rule.empty()) {
    const std::string_view direction = body->order_rule == "asc" ? "ASC" : "DESC";
    if (body->order_by == "id") order = fmt::format("id {}", direction);
    if (body->order_by == "name") order = fmt::format("name {}, id", direction);
  }
  Result<std::vector<Vss>> records = SelectVss(api.service.store.Primary(), condition, {}, order);
  if (!records) return DatabaseFailure(records.error());
  std::vector<ManagedHub> views;
  for (const Vss& vss : *records) {
    ManagedHub view = MakeManagedHub(vss);
    view.need_activated_until = vss.need_activated_until;
    views.push_back(std::move(view));
  }
  return DirectReply(views);
}

http::Response Create(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanEditVSS);
  if (!caller) return caller.refusal;
  Result<ManagedHub> body = BindJson<ManagedHub>(request);
  if (!body) return BadRequest(body.error());
  const Refusable<Vss> created = api.hubs.Register(*body, false);
  if (!created) return created.error().PutDirect();
  return DirectReply(MakeManagedHub(*created));
}

// The record that an update names: by "id" for an editor who gives one, else by "vssId".
Refusable<Vss> FindForUpdate(const Executor& database, const ManagedHub& body, bool by_token) {
  Result<std::optional<Vss>> found;
  if (body.id != 0 && !by_token) {
    found = database.Find<Vss>(fmt::format("SELECT {} FROM vsses WHERE {} AND id = ? AND {}",
                                           ColumnList<Vss>(), kManagedHubCondition, kNotDeleted),
                               static_cast<int64_t>(body.id));
  } else {
    found = FindManagedHub(database, body.vss_id);
  }
  if (!found) return Refuse(500, kMessageDatabase, found.error());
  if (!*found) return Refuse(404, kMessageNotFound);
  return std::move(**found);
}

void PutChanges(const ManagedHub& body, Vss& vss, VssProperty& property) {
  if (!body.name.empty()) vss.name = body.name;
  if (body.ipv4_addr) property.SetIPv4Addr(body.ipv4_addr);
  if (body.ipv6_addr) property.SetIPv6Addr(body.ipv6_addr);
  if (body.host) {
    property.SetHost(TrimSpace(*body.host));
  } else if (body.ipv4_addr) {
    property.SetHost(TrimSpace(*body.ipv4_addr));
  } else if (body.ipv6_addr) {
    const std::string_view address = TrimSpace(*body.ipv6_addr);
    property.SetHost(address.empty() ? std::string() : fmt::format("[{}]", address));
  }
  property.SetUseBlockChain(body.use_block_chain);
}

Refusable<void> Rename(const Executor& transaction, HubApi& api, Vss& vss, VssProperty& property,
                       const std::string& new_hub_id) {
  if (!IsValidHubId(new_hub_id)) return Refuse(400, "invalid Hub ID");
  Result<std::optional<Vss>> other = FindManagedHub(transaction, new_hub_id);
  if (!other) return Refuse(500, kMessageDatabase, other.error());
  if (*other && (*other)->id != vss.id) {
    return Refuse(403, kMessageForbidden, fmt::format("{} exists already", new_hub_id));
  }
  // User names are looked up in any letter case: a hub account renamed to the name of another
  // user, or to it in other letters, would be found as that user, and its hub could neither log in
  // nor be unregistered with its account.
  Result<std::optional<User>> holder = FindUserByName(transaction, new_hub_id, Hidden::kIncluded);
  if (!holder) return Refuse(500, kMessageDatabase, holder.error());
  if (*holder && (*holder)->user_id != vss.loomix_account_id) {
    return Refuse(403, kMessageForbidden, fmt::format("{} exists already", new_hub_id));
  }
  vss.loomix_id = new_hub_id;
  property.SetVssId(new_hub_id);
  Result<std::optional<HubKeyPair>> pair =
      vss.GenerateKeyPair(transaction, api.hubs.Keys().generate_key_pair);
  if (!pair) return Refuse(500, kMessageInternal, pair.error());
  vss.SetKeyPair(*pair, api.hubs.Keys().hub_key_salt);
  return {};
}

http::Response Update(http::Request& request, HubApi& api) {
  Result<UpdateRequest> body = BindJson<UpdateRequest>(request);
  if (!body) return BadRequest(body.error());
  ManagedHub& hub = body->hub;
  const bool by_token = !body->access_token.empty();
  if (by_token) {
    const Result<std::string> subject = installation::NodeSubject();
    if (hub.vss_id.empty() || !subject ||
        !coordinator::ProcessTokenChecks().Verify(request.GetContext(), request.ClientAddress(),
                                                  *subject + hub.vss_id, body->access_token)) {
      return BadRequest(std::string("invalid ott"));
    }
  } else if (const Gated caller = RequireDirect(api, request, &User::CanEditVSS); !caller) {
    return caller.refusal;
  }
  if (hub.id == 0 && hub.vss_id.empty()) {
    return Envelope::Failure(400, "both id and vssId missing").LogPutDirect();
  }
  if ((hub.host || hub.ipv4_addr || hub.ipv6_addr) && !hub.ValidateHostAndAddresses()) {
    return Envelope::Failure(400, "invalid DNS name or IP address").LogPutDirect();
  }
  Refusable<Vss> found = FindForUpdate(api.service.store.Primary(), hub, by_token);
  if (!found) return found.error().PutDirect();
  std::string password;
  if (hub.hub_account_password) {
    std::optional<std::string> trimmed = TrimHubPassword(*hub.hub_account_password);
    if (!trimmed)
      return Envelope::Failure(400, "invalid hub account password length").LogPutDirect();
    password = std::move(*trimmed);
  }

  const std::string new_hub_id(TrimSpace(hub.vss_id));
  const Refusable<Vss> updated = TransactRefusable<Vss>(
      api.service.store.Primary(), [&](Connection& transaction) -> Refusable<Vss> {
        // Read again under the write lock, so that changes meanwhile are not undone.
        Refusable<Vss> current = FindForUpdate(transaction, hub, by_token);
        if (!current) return current;
        Vss& vss = *current;
        VssProperty property = vss.GetProperty();
        PutChanges(hub, vss, property);
        const std::string old_hub_id = property.VssId();
        Status account;
        // The same ID in other letters is the same hub, which keeps its ID and its key pair.
        if (new_hub_id.empty() || SameIdentity(new_hub_id, old_hub_id)) {
          account = UpdateHubAccount(transaction, old_hub_id, "", password, std::nullopt);
        } else {
          if (Refusable<void> renamed = Rename(transaction, api, vss, property, new_hub_id);
              !renamed) {
            return tl::unexpected(renamed.error());
          }
          account = UpdateHubAccount(transaction, old_hub_id, new_hub_id, password, std::nullopt);
        }
        if (!account) {
          return Refuse(500, kMessageDatabase,
                        fmt::format("fail to update hub account, {}", account.error()));
        }
        vss.PutProperty(property);
        if (Status saved = SaveVss(transaction, vss); !saved) {
          return Refuse(500, kMessageDatabase, saved.error());
        }
        return std::move(vss);
      });
  if (!updated) return updated.error().PutDirect();
  return DirectReply(MakeManagedHub(*updated));
}

http::Response Delete(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanEditVSS);
  if (!caller) return caller.refusal;
  Result<HubIdRequest> body = BindJson<HubIdRequest>(request);
  if (!body) return BadRequest(body.error());
  if (body->vss_id.empty()) return BadRequest(std::string("vssId missing"));
  if (Refusable<void> deleted = api.hubs.DoDeleteManagedHub(body->vss_id); !deleted) {
    return deleted.error().PutDirect();
  }
  return DirectReply(std::string(kMessageSuccess));
}

http::Response UpdateStatus(http::Request& request, HubApi& api) {
  Result<coordinator::StatusReport> body = BindJson<coordinator::StatusReport>(request);
  if (!body) return BadRequest(body.error());
  if (body->hub_id.empty()) return BadRequest(std::string("vssId missing"));
  const Gated caller = AuthenticateControlManager(request, api.service.store, api.authentication,
                                                  body->hub_id, /*client_application=*/true);
  if (!caller) return caller.refusal;
  // A hub account speaks for its own hub alone.
  if (!IsOwnHub(*caller.user, body->hub_id)) return Envelope::Forbidden().LogPut();

  body->status.update_time = FormatRfc3339(Time::Now().Local());
  if (Refusable<void> stored = api.hubs.StoreStatus(body->hub_id, body->status); !stored) {
    return stored.error().PutDirect();
  }
  Result<std::optional<Time>> latest = GetBizCalLastUpdated(api.service.store.Primary());
  if (!latest) return DatabaseFailure(latest.error());
  return DirectReply(
      coordinator::StatusAnswer{*latest ? FormatCalendarChange(**latest) : std::string()});
}

}  // namespace

Gated RequireDirect(HubApi& hubs, const http::Request& request, bool (User::*right)() const) {
  std::optional<User> user = hubs.authentication.GetAuthenticatedUser(request);
  if (!user) return {.refusal = Envelope::NotLoggedIn().LogPutDirect()};
  if (right != nullptr && !((*user).*right)()) {
    return {.refusal = Envelope::Forbidden().LogPutDirect()};
  }
  return {.user = std::move(user)};
}

bool IsOwnHub(const User& caller, std::string_view hub_id) {
  if (caller.role != kRoleHubAccount) return true;
  return HoldsIdentity(caller.GetVSSBindings(), hub_id);
}

void AddManagedHubRoutes(http::Router& api, HubApi& hubs) {
  api.Get("/getTrustedServerList",
          [&hubs](http::Request& request) { return Index(request, hubs); });
  api.Post("/sortTrustedServerList",
           [&hubs](http::Request& request) { return Sort(request, hubs); });
  api.Post("/registerTrustedServer",
           [&hubs](http::Request& request) { return Create(request, hubs); });
  api.Post("/updateTrustedServer",
           [&hubs](http::Request& request) { return Update(request, hubs); });
  api.Post("/unregisterTrustedServer",
           [&hubs](http::Request& request) { return Delete(request, hubs); });
  api.Post("/updateServerStatus",
           [&hubs](http::Request& request) { return UpdateStatus(request, hubs); });
}

}  // namespace velmor::admin
