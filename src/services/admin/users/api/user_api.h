// The user API: listing and reading users, creating, changing and deleting them, the caller's own
// password, certificates and key store, and personal access tokens.

#pragma once

#include <mutex>

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/sessions/authentication.h"
#include "services/admin/store/key_pairs.h"
#include "services/admin/users/default_admin.h"

namespace velmor::admin {

// What the handlers share; it outlives the routes.
struct UserApi {
  ServiceContext& service;
  const UserSettings& settings;
  Authentication& authentication;
  KeyPairGenerator generate_key_pair;
  // Serialises the changes of users and groups, through their transactions, key pairs and broker
  // calls.
  std::mutex user_group_mutex;
};

void AddUserRoutes(http::Router& api, UserApi& users);
void AddCredentialRoutes(http::Router& api, UserApi& users);

}  // namespace velmor::admin
