// The user API: listing and reading users, creating, changing and deleting them, the caller's own
// password, certificates and key store, and personal access tokens.

#pragma once

#include <mutex>

#include "base/fair_seats.h"
#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/sessions/authentication.h"
#include "services/admin/store/key_pairs.h"
#include "services/admin/users/default_admin.h"

namespace velmor::admin {

// How many users' passwords may change at the same moment; each change waits in addition for the
// seats of the password work.
inline constexpr size_t kUsersChangingPasswords = 256;

// What the handlers share; it outlives the routes.
struct UserApi {
  ServiceContext& service;
  const UserSettings& settings;
  Authentication& authentication;
  KeyPairGenerator generate_key_pair;
  // Serialises the changes of users and groups, through their transactions, key pairs and broker
  // calls.
  std::mutex user_group_mutex;
  // By user: the password changes of one user, each from its check to its store, one at a time,
  // so that one change never overwrites another whose old password it did not check.
  FairSeats password_changes{kUsersChangingPasswords, 1};
};

void AddUserRoutes(http::Router& api, UserApi& users);
void AddCredentialRoutes(http::Router& api, UserApi& users);

}  // namespace velmor::admin
