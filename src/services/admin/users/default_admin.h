// The built-in administrator "velmor", made with the organisation in a fresh store. Its password
// is the installation's default one, kept as the older digest until it is first changed.

#pragma once

#include <string>

#include "services/admin/store/store.h"

namespace velmor::admin {

inline constexpr std::string_view kDefaultAdminName = "velmor";

// The installation's settings that the users need: from "admin.conf", and the folder of the user
// certificates.
struct UserSettings {
  std::string default_password;
  std::string user_key_salt;
  std::string organization_key_salt;
  std::string session_key;
  std::string certificate_folder;  // Of the users' ".cer" files.

  static Result<UserSettings> FromInstallation(std::string_view service_certificate_folder);
};

// The tables of users, groups, organisations and tokens, and the administrator after each opening.
StoreExtension UsersStoreExtension(std::string default_password);

// Makes the organisation and the administrator when no user of that name exists.
Status CreateDefaultAdminUserIf(Store& store, std::string_view default_password);

// Gives the administrator the default password again, as the older digest, unless it has it
// already.
Status RestoreDefaultUserPassword(Store& store, std::string_view default_password);

// Gives the built-in administrator its role and lets it sign in again when no administrator can.
Status LetTheDefaultAdminSignInIfNoneCan(Store& store);

// Hides the administrator and gives it a random password, unless no other administrator could
// sign in without it.
Status DisableDefaultAdminUser(Store& store);

}  // namespace velmor::admin
