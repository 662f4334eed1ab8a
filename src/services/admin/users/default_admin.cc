#include "services/admin/users/default_admin.h"

#include "base/random.h"
#include "platform/installation/keys.h"
#include "services/admin/groups/user_group.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/organization/organization.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

constexpr size_t kDisabledPasswordLength = 32;

Result<User> ReadDefaultAdmin(const Executor& database) {
  std::optional<User> user = TRY(FindUserByName(database, kDefaultAdminName, Hidden::kIncluded));
  if (!user) return Error(kErrNoRows).WithKind(kErrNotFound);
  return std::move(*user);
}

}  // namespace

Result<UserSettings> UserSettings::FromInstallation(std::string_view service_certificate_folder) {
  std::string default_password = TRY(installation::AdminSecret("AdminPassword"));
  std::string user_key_salt = TRY(installation::AdminSecret("UserKeySalt"));
  std::string organization_key_salt = TRY(installation::AdminSecret("OrganizationKeySalt"));
  std::string session_key = TRY(installation::AdminSecret("SessionKey"));
  std::string certificate_folder = TRY(InitUserCertDir(service_certificate_folder));
  return UserSettings{
      .default_password = std::move(default_password),
      .user_key_salt = std::move(user_key_salt),
      .organization_key_salt = std::move(organization_key_salt),
      .session_key = std::move(session_key),
      .certificate_folder = std::move(certificate_folder),
  };
}

StoreExtension UsersStoreExtension(std::string default_password) {
  return {.name = "users",
          .tables = {OrganizationTable(), UserTable(), UserGroupUsersTable(), UserGroupTable(),
                     UserIconTable(), AccessTokenTable()},
          .after_open = [password = std::move(default_password)](Store& store) -> Status {
            TRY(CreateDefaultAdminUserIf(store, password));
            return LetTheDefaultAdminSignInIfNoneCan(store);
          }};
}

Status LetTheDefaultAdminSignInIfNoneCan(Store& store) {
  const Database database = store.Primary();
  if (TRY(AnAdministratorCanSignIn(database))) return {};
  // A store that an earlier version left without an administrator who can sign in (it counted
  // the deactivated ones) gets its built-in one back, with the password it had.
  Result<User> found = ReadDefaultAdmin(database);
  if (!found) {
    ServiceLog()->Print(fmt::format("no administrator can sign in: {}", found.error()));
    return {};
  }
  User admin = std::move(*found);
  admin.role = "admin";
  admin.active = true;
  admin.hidden = false;
  TRY(SaveUser(database, admin));
  ServiceLog()->Print(
      "no administrator could sign in: the built-in administrator velmor signs in again");
  return {};
}

Status CreateDefaultAdminUserIf(Store& store, std::string_view default_password) {
  const Database database = store.Primary();
  if (TRY(FindUserByName(database, kDefaultAdminName, Hidden::kIncluded))) return {};
  Organization organization = MakeOrganization({}, std::string(kDefaultAdminName));
  // The administrator opens with the older digest alone, so a bcrypt hash made here would be
  // thrown away, and would cost the first start a third of a second.
  User admin = MakeUserWithoutPassword(organization.org_id, std::string(kDefaultAdminName),
                                       std::string(kDefaultAdminName));
  std::string digest = LegacyDigest(default_password);
  store.Settings().UpdatePasswordIf(digest);
  admin.password = std::move(digest);
  admin.first_name = std::string(kDefaultAdminName);
  admin.last_name = std::string(kDefaultAdminName);
  admin.language = "ja";
  admin.role = "admin";
  admin.verified = true;
  return database.Transact([&](Connection& transaction) -> Status {
    const Time now = Time::Now();
    organization.created_at = organization.updated_at = now;
    TRY(Insert(transaction, kOrganizationTable, organization));
    return InsertUser(transaction, admin);
  });
}

// Each change of the built-in administrator reads the account and writes what it changes in one
// transaction, so that a change that others make to the account meanwhile (its sessions' generation
// among them) stays.

Status RestoreDefaultUserPassword(Store& store, std::string_view default_password) {
  const std::string digest = LegacyDigest(default_password);
  return store.Primary().Transact([&](Connection& transaction) -> Status {
    const User stored = TRY(ReadDefaultAdmin(transaction));
    // A password that is the default already is left as it is, and so are the sessions it opened.
    if (stored.MatchesPassword(default_password)) return {};
    User admin = stored;
    admin.password_hash.clear();
    admin.password = digest;
    return SaveUserChanges(transaction, stored, admin);
  });
}

Status DisableDefaultAdminUser(Store& store) {
  const Database database = store.Primary();
  // The hash takes a moment, which no transaction waits for.
  User hashed;
  if (!hashed.UpdatePassword("", RandomAlphanumeric(kDisabledPasswordLength))) {
    return Error("generate password hash failed");
  }
  // The built-in administrator stays while no other administrator could sign in without it.
  return database.Transact([&](Connection& transaction) -> Status {
    const User stored = TRY(ReadDefaultAdmin(transaction));
    User admin = stored;
    admin.hidden = true;
    admin.password_hash = hashed.password_hash;
    admin.password = hashed.password;
    TRY(SaveUserChanges(transaction, stored, admin));
    if (!TRY(AnAdministratorCanSignIn(transaction))) {
      return Error("at least one admin needed: the built-in administrator stays");
    }
    return {};
  });
}

}  // namespace velmor::admin
