// The organisation that owns the users, hubs and files of the service: one row, made together with
// the built-in administrator, with the cloud account through which the service signs in to the
// maker's cloud, whose password is kept encrypted.

#pragma once

#include <optional>
#include <string>

#include "base/sqlite/schema.h"
#include "base/time.h"

namespace velmor::admin {

struct Organization {
  Time created_at;
  Time updated_at;
  std::string org_id;
  std::string org_name;
  bool partner = false;
  std::string account_create_date;  // Key material of the cloud password; never changed.
  sqlite::Blob logo;
  sqlite::Blob wallpaper;
  std::optional<std::string> velmor_user;
  sqlite::Blob velmor_password;
  std::optional<std::string> velmor_version;
  std::optional<std::string> velmor_language;
  bool velmor_force_wc_dev = false;

  static constexpr std::tuple kColumns{
      sqlite::Column("created_at", &Organization::created_at),
      sqlite::Column("updated_at", &Organization::updated_at),
      sqlite::Column("org_id", &Organization::org_id),
      sqlite::Column("org_name", &Organization::org_name),
      sqlite::Column("partner", &Organization::partner),
      sqlite::Column("account_create_date", &Organization::account_create_date),
      sqlite::Column("logo", &Organization::logo),
      sqlite::Column("wallpaper", &Organization::wallpaper),
      sqlite::Column("velmor_user", &Organization::velmor_user),
      sqlite::Column("velmor_password", &Organization::velmor_password),
      sqlite::Column("velmor_version", &Organization::velmor_version),
      sqlite::Column("velmor_language", &Organization::velmor_language),
      sqlite::Column("velmor_force_wc_dev", &Organization::velmor_force_wc_dev)};
};

// The cloud account as the organisation keeps it; `ok` is false when the password does not decrypt.
struct CloudAccount {
  std::string user;
  std::string password;
  std::optional<std::string> language;
  std::string version;
  bool force_development = false;
  bool ok = false;
};

inline constexpr std::string_view kOrganizationTable = "organizations";
sqlite::TableDefinition OrganizationTable();

// A new organisation, not stored; an empty `org_id` gets a random UUID.
Organization MakeOrganization(std::string org_id, std::string org_name);

// The first organisation by identifier; kErrNotFound when there is none.
Result<Organization> GetFirstOrganization(const sqlite::Executor& database);

// The organisation of that identifier, as a user's or a workgroup's; kErrNotFound when none.
Result<Organization> OrganizationById(const sqlite::Executor& database, std::string_view org_id);

// `salt` is the installation's organisation-account salt. Never fails: see `ok`.
CloudAccount GetVelmorComAccount(const Organization& organization, std::string_view salt);

// Sets the cloud account and saves the whole record through `database`. No language keeps the
// stored one; an empty password clears it. Fails with "fail to update velor com auth", saving
// nothing, when the password cannot be encrypted.
Status UpdateVelmorComAccount(const sqlite::Executor& database, Organization& organization,
                              std::string_view user, std::string_view password,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& version, bool force_development,
                              std::string_view salt);

Status SaveOrganization(const sqlite::Executor& database, Organization& organization);

}  // namespace velmor::admin
