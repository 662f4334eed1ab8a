// Hub accounts: the users of role "vss", each named after its hub and bound to it, under which
// managed hubs log in. These operations touch no user of another role, so that a hub ID that
// happens to name a person's account cannot take that account over.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/admin/organization/organization.h"
#include "services/admin/store/database.h"
#include "services/admin/users/user.h"

namespace velmor::admin {

// The name of a hub belongs to a user who is no hub account.
inline constexpr ErrorKind kErrNameTaken{"already exists"};

struct HubAccountKeys {
  KeyPairGenerator generate_key_pair;
  std::string user_key_salt;
};

// A new hub account with its password hash and key pair, made before any write lock is taken,
// since both take about a second. Not stored.
Result<User> PrepareHubAccount(const Organization& organization, std::string_view hub_id,
                               std::string_view password, bool pending, const HubAccountKeys& keys);

// Stores `prepared` (made by PrepareHubAccount for this hub) or a new account. When a hub account
// of that name (store/identity.h) exists already and serves no other hub, it only gets the new
// password. Fails with kErrNameTaken for a user of another role, and for the account of another
// hub.
Result<User> CreateHubAccount(const Executor& transaction, std::string_view hub_id,
                              const Organization& organization, std::string_view password,
                              bool pending, const HubAccountKeys& keys,
                              std::optional<User> prepared = {});

// Renames and rebinds the account to a non-empty `new_hub_id`, gives it a non-empty password, and
// with `pending` marks it unverified while the hub waits for activation. Nothing to do without a
// name or password; fails with kErrNotFound without such an account.
Status UpdateHubAccount(const Executor& transaction, std::string_view hub_id,
                        std::string_view new_hub_id, std::string_view new_password,
                        std::optional<bool> pending);

// Renames the account of `old_hub_id`, if there is one, and binds it to `hub_id` alone.
Status RefreshHubAccount(const Executor& transaction, std::string_view old_hub_id,
                         std::string_view hub_id);

// Whether `password` opens the account of the hub. Takes a bcrypt check.
bool AuthenticateHubAccount(const Executor& database, std::string_view hub_id,
                            std::string_view password);

// Removes the account of the hub, if there is one.
Status DeleteHubAccount(const Executor& transaction, std::string_view hub_id);

// The hub account of that name, none when there is none.
Result<std::optional<User>> FindHubAccount(const Executor& database, std::string_view hub_id);

}  // namespace velmor::admin
