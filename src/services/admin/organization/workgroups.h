// Workgroups: groups of managed users within the organisation, each member a ManagedUser whose
// owner name is the workgroup's identifier. Neither table is made when the store opens, so on a
// store without them every call here fails with the database's error.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "services/admin/organization/organization.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

struct Workgroup {
  Time created_at;
  Time updated_at;
  std::string workgroup_id;
  std::string org_id;
  std::string workgroup_name;
  bool is_public = false;
  std::optional<std::string> my_role;  // Not stored: the reader's role in the workgroup.

  static constexpr std::tuple kColumns{Column("created_at", &Workgroup::created_at),
                                       Column("updated_at", &Workgroup::updated_at),
                                       Column("workgroup_id", &Workgroup::workgroup_id),
                                       Column("org_id", &Workgroup::org_id),
                                       Column("workgroup_name", &Workgroup::workgroup_name),
                                       Column("is_public", &Workgroup::is_public)};
};

inline constexpr std::string_view kManagedUserAdmin = "admin";
inline constexpr std::string_view kManagedUserAccepted = "accepted";

// A user's membership of a workgroup, and the invitation that leads to it.
struct ManagedUser {
  std::string username;
  std::string owner_name;  // The workgroup's identifier.
  std::string role;
  std::string state;
  std::optional<std::string> invtn_number;
  std::optional<Time> invtn_number_exp_time;

  static constexpr std::tuple kColumns{
      Column("username", &ManagedUser::username),
      Column("owner_name", &ManagedUser::owner_name),
      Column("role", &ManagedUser::role),
      Column("state", &ManagedUser::state),
      Column("invtn_number", &ManagedUser::invtn_number),
      Column("invtn_number_exp_time", &ManagedUser::invtn_number_exp_time)};

  // A new invitation number of six digits, from 000000 to 999998, valid for two hours.
  void GenerateInvtnNumber();

  // The workgroup that the membership belongs to; none when it cannot be read.
  std::optional<Workgroup> GetWorkgroup(const Executor& database) const;
};

inline constexpr std::string_view kWorkgroupTable = "workgroups";
inline constexpr std::string_view kManagedUserTable = "managed_users";

// Makes a workgroup of `organization` with `admin_username` as its accepted administrator. The
// caller's transaction undoes the steps before a failure.
Result<Workgroup> CreateWorkgroup(const Executor& database, const Organization& organization,
                                  std::string name, bool is_public, std::string admin_username);

// The organisation's workgroups, in the store's order.
Result<std::vector<Workgroup>> WorkgroupsOf(const Executor& database, std::string_view org_id);

// The organisation that the workgroup belongs to; kErrNotFound when there is none.
Result<Organization> OrganizationOf(const Executor& database, const Workgroup& workgroup);

}  // namespace velmor::admin
