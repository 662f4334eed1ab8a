#include "services/admin/hubs/hub_accounts.h"

#include "services/admin/store/identity.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {

Result<std::optional<User>> FindHubAccount(const Executor& database, std::string_view hub_id) {
  std::optional<User> user = TRY(FindUserByName(database, hub_id, Hidden::kIncluded));
  if (user && user->role != kRoleHubAccount) return std::optional<User>();
  return user;
}

Result<User> PrepareHubAccount(const Organization& organization, std::string_view hub_id,
                               std::string_view password, bool pending,
                               const HubAccountKeys& keys) {
  User user = MakeUser(organization.org_id, organization.org_name, std::string(hub_id), password);
  if (user.password_hash.empty()) return Error("fail to hash the password");
  user.role = kRoleHubAccount;
  user.verified = !pending;
  user.SetVSSBindings({std::string(hub_id)});
  // The key store is sealed under the creation time, which the insert then keeps.
  user.created_at = Time::Now();
  const std::optional<HubKeyPair> pair =
      TRY(keys.generate_key_pair(user.user_id, false), "fail to generate key pair");
  if (!user.SetKeyPair(pair, keys.user_key_salt)) return Error("fail to set key pair");
  return user;
}

Result<User> CreateHubAccount(const Executor& transaction, std::string_view hub_id,
                              const Organization& organization, std::string_view password,
                              bool pending, const HubAccountKeys& keys,
                              std::optional<User> prepared) {
  if (std::optional<User> known = TRY(FindUserByName(transaction, hub_id, Hidden::kIncluded))) {
    if (known->role != kRoleHubAccount) {
      return Errorf("{} is the name of a user of role {}", hub_id, known->role)
          .WithKind(kErrNameTaken);
    }
    // An account left without its hub may serve the hub again, one that speaks for another hub
    // may not: the new hub would take it over.
    const std::vector<std::string> bindings = known->GetVSSBindings();
    if (std::ranges::any_of(
            bindings, [&](const std::string& bound) { return !SameIdentity(bound, hub_id); })) {
      return Errorf("{} is the account of another hub", hub_id).WithKind(kErrNameTaken);
    }
    if (TRY(transaction.One<int64_t>(
            fmt::format("SELECT count(*) FROM vsses WHERE loomix_account_id = ? AND {}",
                        kNotDeleted),
            known->user_id)) > 0) {
      return Errorf("{} is the account of another hub", hub_id).WithKind(kErrNameTaken);
    }
    if (!known->UpdatePassword("", password)) return Error("fail to update the password");
    TRY(SaveUser(transaction, *known));
    return std::move(*known);
  }
  User user = prepared ? std::move(*prepared)
                       : TRY(PrepareHubAccount(organization, hub_id, password, pending, keys));
  TRY(InsertUser(transaction, user));
  return user;
}

Status UpdateHubAccount(const Executor& transaction, std::string_view hub_id,
                        std::string_view new_hub_id, std::string_view new_password,
                        std::optional<bool> pending) {
  if (new_hub_id.empty() && new_password.empty()) return {};
  std::optional<User> user = TRY(FindHubAccount(transaction, hub_id));
  if (!user) return Errorf("no hub account {}", hub_id).WithKind(kErrNotFound);
  if (!new_hub_id.empty()) {
    user->username = new_hub_id;
    user->SetVSSBindings({std::string(new_hub_id)});
  }
  if (!new_password.empty() && !user->UpdatePassword("", new_password)) {
    return Error("fail to update the password");
  }
  if (pending) user->verified = !*pending;
  return SaveUser(transaction, *user);
}

Status RefreshHubAccount(const Executor& transaction, std::string_view old_hub_id,
                         std::string_view hub_id) {
  std::optional<User> user = TRY(FindHubAccount(transaction, old_hub_id));
  if (!user) return {};
  user->username = hub_id;
  user->SetVSSBindings({std::string(hub_id)});
  return SaveUser(transaction, *user);
}

bool AuthenticateHubAccount(const Executor& database, std::string_view hub_id,
                            std::string_view password) {
  const Result<std::optional<User>> user = FindHubAccount(database, hub_id);
  return user && *user && (*user)->Authenticate(password, true, std::string(hub_id));
}

Status DeleteHubAccount(const Executor& transaction, std::string_view hub_id) {
  const std::optional<User> user = TRY(FindHubAccount(transaction, hub_id));
  if (!user) return {};
  return DeleteUserRecord(transaction, user->user_id);
}

}  // namespace velmor::admin
