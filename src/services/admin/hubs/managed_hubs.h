// The changes of managed hubs that several routes share: registering a hub with its hub account
// and key pair, or refreshing the coordinator's own hub; activating a hub that waits; removing one;
// and storing a hub's status report. Each change is one transaction, and a refusal leaves nothing
// behind: no record, account or certificate.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/admin/hubs/hub_accounts.h"
#include "services/admin/hubs/managed_hub.h"
#include "services/admin/store/database.h"
#include "services/admin/store/store.h"

namespace velmor::admin {

// How long the coordinator's own hub record waits for its activation.
inline constexpr Duration kActivationPatience = std::chrono::minutes(30);

struct HubKeys {
  KeyPairGenerator generate_key_pair;
  std::string hub_key_salt;
  std::string user_key_salt;
};

// What a new registration needs and takes a second or more to make: the hub's key pair, and its
// hub account with password hash and key pair. Made before the write lock is taken, so that other
// writers do not wait for it; used only when the hub is new after all.
struct PreparedHub {
  std::optional<HubKeyPair> key_pair;
  std::optional<User> account;
};

// All methods may be called from any thread.
class ManagedHubs {
 public:
  // `store` must outlive this.
  ManagedHubs(Store& store, HubKeys keys) : store_(store), keys_(std::move(keys)) {}

  // Makes what a registration of `view` would need, unless it will surely be refused.
  PreparedHub Prepare(const ManagedHub& view, bool pending) const;

  // Creates the managed hub of the view's "vssId" with its hub account, inside the caller's
  // transaction. With `pending` (the coordinator's own hub) a hub that exists is refreshed, and
  // made to wait for activation; without, it is refused as existing. Trims "vssId" and the password
  // of the view, and may cut the zone off "ipv6Addr". The caller rolls back on a refusal.
  Refusable<Vss> DoCreateManagedHub(const Executor& transaction, ManagedHub& view, bool pending,
                                    PreparedHub prepared = {}) const;

  // Prepare() and DoCreateManagedHub() in a transaction of its own.
  Refusable<Vss> Register(ManagedHub& view, bool pending) const;

  // Marks the hub account verified and active and clears the record's deadline.
  Refusable<Vss> DoActivateNode(const Executor& transaction, std::string_view hub_id) const;

  // Marks the record deleted and removes its hub account, in one transaction; its certificates
  // stay on file.
  Refusable<void> DoDeleteManagedHub(std::string_view hub_id) const;

  // Keeps `status` as the hub's last report, replacing the one before.
  Refusable<void> StoreStatus(std::string_view hub_id, const coordinator::VssStatus& status) const;

  const HubKeys& Keys() const { return keys_; }
  Store& GetStore() const { return store_; }

 private:
  HubAccountKeys AccountKeys() const { return {keys_.generate_key_pair, keys_.user_key_salt}; }

  Store& store_;
  HubKeys keys_;
};

// Runs `body` in a transaction, and rolls it back when it refuses. A failure of the transaction
// itself is 500 "database access error" with the failure as cause, in the log or, when
// `cause_in_reply`, in the message too.
template <typename T>
Refusable<T> TransactRefusable(const Database& database,
                               const std::function<Refusable<T>(Connection&)>& body,
                               bool cause_in_reply = false) {
  std::optional<Refusal> refused;
  std::optional<Refusable<T>> outcome;
  const Status finished = database.Transact([&](Connection& transaction) -> Status {
    outcome.emplace(body(transaction));
    if (*outcome) return {};
    refused = outcome->error();
    return Error(refused->message);
  });
  if (refused) return tl::unexpected(std::move(*refused));
  if (!finished && cause_in_reply) {
    return Refuse(500, fmt::format("{}, {}", kMessageDatabase, finished.error()));
  }
  if (!finished) return Refuse(500, kMessageDatabase, finished.error());
  return std::move(*outcome);
}

// The password of a request with its white space trimmed, if it is 4 to 32 bytes long.
std::optional<std::string> TrimHubPassword(std::string_view password);

}  // namespace velmor::admin
