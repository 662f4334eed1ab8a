#include "services/admin/federation/own_hub/local_hub.h"

#include "base/random.h"
#include "net/url.h"
#include "services/admin/hubs/hub_accounts.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

constexpr size_t kRandomPasswordLength = 32;

// How long a refresh of the record waits for the main coordinator and the cloud account service,
// which it tells of a new name or address.
constexpr Duration kPeerPatience = std::chrono::seconds(10);

// The host of a base address such as "https://cloud.example", with its port when it has one.
std::string HostOf(std::string_view address) {
  const Result<net::Url> url = net::Url::Parse(address);
  return url ? url->host : std::string();
}

}  // namespace

std::string LocalHub::OwnHost() const {
  return https_port == 443 ? std::string("localhost") : fmt::format("localhost:{}", https_port);
}

Status LocalHub::UpdateLocalManagedHub(const Context& context, std::string_view old_hub_id) {
  const std::string acme_domain = record.Fields().acme_domain.value_or("");
  RegisterNodeRequest node;
  if (!acme_domain.empty()) node.name = node.host = acme_domain;
  const std::string password = RandomAlphanumeric(kRandomPasswordLength);
  TRY(node.Initialize(password));

  const bool main = record.Role() == kRoleMain;
  const std::string main_coordinator = main ? std::string() : link.modes.MainCoordinator();
  bool address_found = false;
  if (acme_domain.empty()) {
    if (main) {
      address_found = node.SetIPAddrFor(context, HostOf(cloud.BaseAddress()));
    } else if (!main_coordinator.empty()) {
      address_found = node.SetIPAddrFor(context, main_coordinator);
    } else {
      address_found = node.SetLocalIP();
    }
  }

  const Database database = hubs.GetStore().Primary();
  const std::string_view wanted = old_hub_id.empty() ? std::string_view(node.hub_id) : old_hub_id;
  std::optional<Vss> known = TRY(FindManagedHub(database, wanted));
  if (!known) {
    ManagedHub view{.name = node.name,
                    .vss_id = node.hub_id,
                    .hub_account_password = password,
                    .host = node.host};
    PreparedHub prepared = hubs.Prepare(view, true);
    const Refusable<Vss> created =
        TransactRefusable<Vss>(database, [&](Connection& transaction) -> Refusable<Vss> {
          Refusable<Vss> made =
              hubs.DoCreateManagedHub(transaction, view, true, std::move(prepared));
          if (!made) return made;
          Refusable<Vss> activated = hubs.DoActivateNode(transaction, node.hub_id);
          if (!activated) return activated;
          // This service's own control manager reports to it.
          if (main) {
            if (Status linked = node.SaveLink(link, OwnHost()); !linked) {
              return Refuse(500, linked.error().Text());
            }
          }
          return activated;
        });
    if (!created) return Error(created.error().message);
    if (main) RestartControlManager(context, link);
    return {};
  }

  // What this run changes of the record: applied once to see whether anything changed, and again
  // to the record as it is read inside the write, so that what others changed of it meanwhile,
  // while the main coordinator was told, stays.
  bool renamed = false;
  const auto refresh = [&](Vss& vss) {
    VssProperty property = vss.GetProperty();
    bool changed = false;
    if (vss.loomix_id != node.hub_id) {
      vss.loomix_id = node.hub_id;
      property.SetVssId(node.hub_id);
      changed = true;
    }
    if (vss.name != node.name) {
      vss.name = node.name;
      renamed = changed = true;
    }
    const bool new_host = !acme_domain.empty() ? property.Host() != node.host
                                               : address_found && property.IPv4Addr() != node.host;
    if (new_host) {
      if (property.IPv4Addr() == property.Host()) property.SetIPv4Addr(node.host);
      property.SetHost(node.host);
      changed = true;
    }
    if (changed) vss.PutProperty(property);
    return changed;
  };
  Vss& vss = *known;
  if (!refresh(vss)) return {};

  // The main coordinator hears of it first, outside any transaction: when it cannot be told,
  // nothing changes here, and the next run tries again. The start of the service waits for it, so
  // only for a while.
  if (!main_coordinator.empty()) {
    const CancelableContext limited = context.WithTimeout(kPeerPatience);
    TRY(UpdateManagedNodeNameAddr(limited, vss.name, vss.GetProperty().Host()));
  }
  TRY(database.Transact([&](Connection& transaction) -> Status {
    std::optional<Vss> current = TRY(FindManagedHub(transaction, wanted));
    // Deleted meanwhile: the next run makes it again.
    if (!current) return {};
    if (refresh(*current)) TRY(SaveVss(transaction, *current));
    if (!old_hub_id.empty()) TRY(RefreshHubAccount(transaction, old_hub_id, node.hub_id));
    return {};
  }));
  if (renamed) {
    const CancelableContext limited = context.WithTimeout(kPeerPatience);
    if (const Status told = cloud.UpdateHostnameInWC(limited, true, node.hub_id, vss.name); !told) {
      ServiceLog()->Println({"UpdateHostnameInWC: ", told.error().Text()});
    }
  }
  return {};
}

void LocalHub::UpdateLocalLoomixStatus(const Context& context,
                                       const ControlManagerClient& control) {
  if (record.Role() == kRoleMain || !hubs.GetStore().Ready(false)) return;
  const StoreGate::Scope held = hubs.GetStore().Hold(context);
  const Result<std::string> hub_id = GetHubIDFromWCMConf();
  if (!hub_id) return;
  const Result<std::optional<Vss>> known = FindManagedHub(hubs.GetStore().Primary(), *hub_id);
  if (!known || !*known) return;
  // The control manager may take its minute to answer; a backup that closes the store meanwhile
  // does not wait for it. The status is stored with a lease taken again.
  hubs.GetStore().LeaveScope();

  coordinator::VssStatus status;
  if (Result<LoomixCoordStatus> reported = control.GetLoomixCoordStatus(context)) {
    status = std::move(*reported);
  } else {
    ServiceLog()->Println(
        {"Failed to get coord status from Loomix. err = ", reported.error().Text()});
  }
  status.update_time = FormatRfc3339(Time::Now().Local());
  if (const Refusable<void> stored = hubs.StoreStatus(*hub_id, status); !stored) {
    ServiceLog()->Println({kMessageDatabase, ", ", stored.error().message});
  }
}

void LocalHub::AdjustMnaagedHubBy(const Context& context, std::string_view former_role,
                                  std::string_view role) {
  if (former_role == role || (former_role != kRoleMain && role != kRoleMain)) return;
  RegisterNodeRequest node{.name = "localhost", .host = "127.0.0.1"};
  if (const Status initialized = node.Initialize(RandomAlphanumeric(kRandomPasswordLength));
      !initialized) {
    ServiceLog()->Println({"coordinator role change: ", initialized.error().Text()});
    return;
  }
  if (role != kRoleMain) {
    if (const Status cleared = node.SaveAndReflect(context, link, {}); !cleared) {
      ServiceLog()->Println({"coordinator role change: ", cleared.error().Text()});
    }
    return;
  }
  const Database database = hubs.GetStore().Primary();
  const Status changed = [&]() -> Status {
    // The hash takes a moment, which no transaction waits for; the account is then read and its
    // password written in one, so that what others change of it meanwhile stays.
    User hashed;
    if (!hashed.UpdatePassword("", node.hub_password)) {
      return Error("generate password hash failed");
    }
    return database.Transact([&](Connection& transaction) -> Status {
      const std::optional<User> stored = TRY(FindHubAccount(transaction, node.hub_id));
      if (!stored) return Errorf("hub account {} not found", node.hub_id);
      User account = *stored;
      account.password_hash = hashed.password_hash;
      account.password = hashed.password;
      return SaveUserChanges(transaction, *stored, account);
    });
  }();
  if (!changed) {
    ServiceLog()->Println({"coordinator role change: ", changed.error().Text()});
    return;
  }
  if (const Status linked = node.SaveAndReflect(context, link, OwnHost()); !linked) {
    ServiceLog()->Println({"coordinator role change: ", linked.error().Text()});
  }
}

}  // namespace velmor::admin
