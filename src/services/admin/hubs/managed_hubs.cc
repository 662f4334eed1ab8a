#include "services/admin/hubs/managed_hubs.h"

#include "base/text.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/organization/organization.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

constexpr size_t kShortestPassword = 4;
constexpr size_t kLongestPassword = 32;

struct Checked {
  std::string hub_id;
  std::string password;
};

// The first steps of a registration, which need no store.
Refusable<Checked> CheckRegistration(ManagedHub& view) {
  if (!view.ValidateHostAndAddresses()) return Refuse(400, "invalid DNS name or IP address");
  if (!view.hub_account_password) return Refuse(400, "missing hub account password");
  std::optional<std::string> password = TrimHubPassword(*view.hub_account_password);
  if (!password) return Refuse(400, "invalid hub account password length");
  view.vss_id = TrimSpace(view.vss_id);
  if (view.vss_id.empty()) return Refuse(400, "missing Hub ID");
  if (!IsValidHubId(view.vss_id)) return Refuse(400, "invalid Hub ID");
  return Checked{view.vss_id, std::move(*password)};
}

tl::unexpected<Refusal> AccountFailure(std::string_view what, const Error& cause) {
  return Refuse(500, kMessageInternal, fmt::format("fail to {} hub account, {}", what, cause));
}

void PutAddresses(VssProperty& property, const ManagedHub& view) {
  property.SetVssId(view.vss_id);
  property.SetIPv4Addr(view.ipv4_addr);
  property.SetIPv6Addr(view.ipv6_addr);
  if (view.host && !view.host->empty()) {
    property.SetHost(*view.host);
  } else if (view.ipv4_addr && !view.ipv4_addr->empty()) {
    property.SetHost(*view.ipv4_addr);
  } else if (view.ipv6_addr && !view.ipv6_addr->empty()) {
    property.SetHost("[" + *view.ipv6_addr + "]");
  }
  property.SetUseBlockChain(view.use_block_chain);
}

}  // namespace

std::optional<std::string> TrimHubPassword(std::string_view password) {
  const std::string_view trimmed = TrimSpace(password);
  if (trimmed.size() < kShortestPassword || trimmed.size() > kLongestPassword) return std::nullopt;
  return std::string(trimmed);
}

PreparedHub ManagedHubs::Prepare(const ManagedHub& view, bool pending) const {
  ManagedHub copy = view;
  const Refusable<Checked> checked = CheckRegistration(copy);
  if (!checked || !store_.Ready(false)) return {};
  const Database database = store_.Primary();
  const Result<std::optional<Vss>> known = FindManagedHub(database, checked->hub_id);
  if (!known || *known) return {};
  const Result<Organization> organization = GetFirstOrganization(database);
  if (!organization) return {};

  PreparedHub prepared;
  if (Result<std::optional<HubKeyPair>> pair = keys_.generate_key_pair(checked->hub_id, true);
      pair && *pair) {
    prepared.key_pair = std::move(**pair);
  }
  if (!FindUserByName(database, checked->hub_id, Hidden::kIncluded).value_or(std::nullopt)) {
    if (Result<User> account = PrepareHubAccount(*organization, checked->hub_id, checked->password,
                                                 pending, AccountKeys())) {
      prepared.account = std::move(*account);
    }
  }
  return prepared;
}

Refusable<Vss> ManagedHubs::DoCreateManagedHub(const Executor& transaction, ManagedHub& view,
                                               bool pending, PreparedHub prepared) const {
  Refusable<Checked> checked_view = CheckRegistration(view);
  if (!checked_view) return tl::unexpected(std::move(checked_view.error()));
  const Checked checked = std::move(*checked_view);
  Result<Organization> organization = GetFirstOrganization(transaction);
  if (!organization) return Refuse(500, kMessageInternal, organization.error());
  Result<std::optional<Vss>> known = FindManagedHub(transaction, checked.hub_id);
  if (!known) return Refuse(500, kMessageDatabase, known.error());
  if (*known && !pending) return Refuse(400, "already exists");

  Vss vss;
  const bool is_new = !*known;
  bool password_changed = true;
  if (is_new) {
    vss = Vss::Make(view.name, organization->org_id, "");
    vss.loomix_id = checked.hub_id;
  } else {
    vss = std::move(**known);
    password_changed = !AuthenticateHubAccount(transaction, checked.hub_id, checked.password);
    if (view.name == vss.name && !password_changed && view.host && !view.host->empty() &&
        *view.host == vss.GetProperty().Host()) {
      return vss;
    }
  }
  if (pending) vss.need_activated_until = Time::Now() + kActivationPatience;
  VssProperty property = vss.GetProperty();
  PutAddresses(property, view);

  if (!is_new) {
    if (password_changed) {
      if (Status updated =
              UpdateHubAccount(transaction, checked.hub_id, "", checked.password, pending);
          !updated) {
        return AccountFailure("update", updated.error());
      }
    }
    vss.name = view.name;
    vss.PutProperty(property);
    if (Status saved = SaveVss(transaction, vss); !saved) {
      return Refuse(500, kMessageDatabase, saved.error());
    }
    return vss;
  }

  std::optional<HubKeyPair> pair;
  if (prepared.key_pair) {
    pair = std::move(prepared.key_pair);
    if (Status filed = vss.FileCertificate(transaction, *pair); !filed) {
      return Refuse(500, kMessageInternal, filed.error());
    }
  } else {
    Result<std::optional<HubKeyPair>> made =
        vss.GenerateKeyPair(transaction, keys_.generate_key_pair);
    if (!made) return Refuse(500, kMessageInternal, made.error());
    pair = std::move(*made);
  }
  vss.PutProperty(property);
  vss.SetKeyPair(pair, keys_.hub_key_salt);
  if (Status inserted = InsertVss(transaction, vss); !inserted) {
    return Refuse(500, kMessageDatabase, inserted.error());
  }
  Result<User> account =
      CreateHubAccount(transaction, checked.hub_id, *organization, checked.password, pending,
                       AccountKeys(), std::move(prepared.account));
  if (!account) {
    if (account.error().Is(kErrNameTaken)) {
      return Refuse(400, "already exists", account.error());
    }
    return AccountFailure("update", account.error());
  }
  vss.loomix_account_id = account->user_id;
  if (Status saved = SaveVss(transaction, vss); !saved) {
    return Refuse(500, kMessageDatabase, saved.error());
  }
  return vss;
}

Refusable<Vss> ManagedHubs::Register(ManagedHub& view, bool pending) const {
  PreparedHub prepared = Prepare(view, pending);
  return TransactRefusable<Vss>(store_.Primary(), [&](Connection& transaction) {
    return DoCreateManagedHub(transaction, view, pending, std::move(prepared));
  });
}

Refusable<Vss> ManagedHubs::DoActivateNode(const Executor& transaction,
                                           std::string_view hub_id) const {
  Result<std::optional<Vss>> known = FindManagedHub(transaction, hub_id);
  if (!known) return Refuse(500, kMessageDatabase, known.error());
  if (!*known) return Refuse(404, kMessageNotFound);
  Result<std::optional<User>> account = FindHubAccount(transaction, hub_id);
  if (!account) return Refuse(500, kMessageDatabase, account.error());
  if (!*account) return Refuse(404, kMessageNotFound);
  User& user = **account;
  user.verified = true;
  user.active = true;
  if (Status saved = SaveUser(transaction, user); !saved) {
    return Refuse(500, kMessageDatabase, saved.error());
  }
  Vss& vss = **known;
  vss.need_activated_until.reset();
  if (Status saved = SaveVss(transaction, vss); !saved) {
    return Refuse(500, kMessageDatabase, saved.error());
  }
  return std::move(vss);
}

Refusable<void> ManagedHubs::DoDeleteManagedHub(std::string_view hub_id) const {
  const Database database = store_.Primary();
  return TransactRefusable<void>(database, [&](Connection& transaction) -> Refusable<void> {
    Result<std::optional<Vss>> known = FindManagedHub(transaction, hub_id);
    if (!known) return Refuse(500, kMessageDatabase, known.error());
    if (!*known) return Refuse(404, kMessageNotFound);
    // An older version let a hub ID in other letters register as a second hub with the first
    // one's account: the account stays while another hub still signs in with it.
    Result<int64_t> sharing =
        (*known)->loomix_account_id.empty()
            ? Result<int64_t>(0)
            : transaction.One<int64_t>(
                  fmt::format("SELECT count(*) FROM vsses WHERE loomix_account_id = ? AND id <> ? "
                              "AND {}",
                              kNotDeleted),
                  (*known)->loomix_account_id, (*known)->id);
    if (!sharing) return Refuse(500, kMessageDatabase, sharing.error());
    if (Status deleted = *sharing > 0 ? Status() : DeleteHubAccount(transaction, hub_id);
        !deleted) {
      return Refuse(500, kMessageInternal,
                    fmt::format("fail to delete hub account, {}", deleted.error()));
    }
    if (Status deleted = DeleteVss(transaction, (*known)->id); !deleted) {
      return Refuse(500, kMessageDatabase, deleted.error());
    }
    return {};
  });
}

Refusable<void> ManagedHubs::StoreStatus(std::string_view hub_id,
                                         const coordinator::VssStatus& status) const {
  // Every hub reports each minute: the reports that arrive together share one commit.
  std::optional<Refusal> refused;
  const Status stored = store_.Primary().TransactShared([&](Connection& transaction) -> Status {
    Result<std::optional<Vss>> known = FindManagedHub(transaction, hub_id);
    if (!known) {
      refused = Refusal{500, std::string(kMessageDatabase), known.error()};
    } else if (!*known) {
      refused = Refusal{404, std::string(kMessageNotFound)};
    } else {
      Vss& vss = **known;
      VssProperty property = vss.GetProperty();
      if (!property.SetServerStatus(status)) {
        refused = Refusal{500, "fail to update hub"};
      } else {
        vss.PutProperty(property);
        TRY(SaveVssProperty(transaction, vss));
      }
    }
    return refused ? Status(Error(refused->message)) : Status();
  });
  if (refused) return tl::unexpected(std::move(*refused));
  if (!stored) return Refuse(500, "fail to update hub", stored.error());
  return {};
}

}  // namespace velmor::admin
