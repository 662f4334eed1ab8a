// The organisation that owns the users, hubs and files of the service: one row, made together with
// the built-in administrator, with the cloud account through which the service signs in to the
// maker's cloud, whose password is kept encrypted.

#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

struct Organization {
  Time created_at;
  Time updated_at;
  std::string org_id;
  std::string org_name;
  bool partner = false;
  std::string account_create_date;  // Key material of the cloud password; never changed.
  SqlBlob logo;
  SqlBlob wallpaper;
  std::optional<std::string> velmor_user;
  SqlBlob velmor_password;
  std::optional<std::string> velmor_version;
  std::optional<std::string> velmor_language;
  bool velmor_force_wc_dev = false;

  static constexpr std::tuple kColumns{
      Column("created_at", &Organization::created_at),
      Column("updated_at", &Organization::updated_at),
      Column("org_id", &Organization::org_id),
      Column("org_name", &Organization::org_name),
      Column("partner", &Organization::partner),
      Column("account_create_date", &Organization::account_create_date),
      Column("logo", &Organization::logo),
      Column("wallpaper", &Organization::wallpaper),
      Column("velmor_user", &Organization::velmor_user),
      Column("velmor_password", &Organization::velmor_password),
      Column("velmor_version", &Organization::velmor_version),
      Column("velmor_language", &Organization::velmor_language),
      Column("velmor_force_wc_dev", &Organization::velmor_force_wc_dev)};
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
TableDefinition OrganizationTable();

// A new organisation, not stored; an empty `org_id` gets a random UUID.
Organization MakeOrganization(std::string org_id, std::string org_name);

// The first organisation by identifier; kErrNotFound when there is none.
Result<Organization> GetFirstOrganization(const Executor& database);

// The organisation of that identifier, as a user's or a workgroup's; kErrNotFound when none.
Result<Organization> OrganizationById(const Executor& database, std::string_view org_id);

// `salt` is the installation's organisation-account salt. Never fails: see `ok`.
CloudAccount GetVelmorComAccount(const Organization& organization, std::string_view salt);

// Sets the cloud account and saves its columns alone through `database`, so that a change of
// another field at the same time stays. No language keeps the stored one; an empty password
// clears it. Fails with "fail to update velor com auth", saving
// nothing, when the password cannot be encrypted.
Status UpdateVelmorComAccount(const Executor& database, Organization& organization,
                              std::string_view user, std::string_view password,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& version, bool force_development,
                              std::string_view salt);

// Saves the logo or the wallpaper of the organisation alone, so that a change of another field at
// the same time stays. Fails with kErrNotFound when there is no such organisation.
enum class OrganizationPicture { kLogo, kWallpaper };
Status SaveOrganizationPicture(const Executor& database, std::string_view org_id,
                               OrganizationPicture picture, std::string bytes);

}  // namespace velmor::admin
