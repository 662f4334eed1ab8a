#include "services/admin/organization/workgroups.h"

#include "base/random.h"
#include "base/uuid.h"

namespace velmor::admin {
namespace {

constexpr uint64_t kInvitationRange = 999999;  // Numbers run from 000000 to 999998.
constexpr auto kInvitationLifetime = std::chrono::hours(2);

std::string SelectWorkgroups(const Executor& database, std::string_view condition) {
  return fmt::format("SELECT {} FROM workgroups WHERE {} ORDER BY {}", ColumnList<Workgroup>(),
                     condition, database.Dialect().InsertionOrder("workgroups"));
}

}  // namespace

void ManagedUser::GenerateInvtnNumber() {
  invtn_number = fmt::format("{:06d}", RandomNumber() % kInvitationRange);
  invtn_number_exp_time = Time::Now() + kInvitationLifetime;
}

std::optional<Workgroup> ManagedUser::GetWorkgroup(const Executor& database) const {
  return database.Find<Workgroup>(SelectWorkgroups(database, "workgroup_id = ?"), owner_name)
      .value_or(std::nullopt);
}

Result<Workgroup> CreateWorkgroup(const Executor& database, const Organization& organization,
                                  std::string name, bool is_public, std::string admin_username) {
  const Time now = Time::Now();
  Workgroup workgroup{.created_at = now,
                      .updated_at = now,
                      .workgroup_id = Uuid::Random().ToString(),
                      .workgroup_name = std::move(name),
                      .is_public = is_public};
  TRY(Insert(database, kWorkgroupTable, workgroup));
  const ManagedUser admin{.username = std::move(admin_username),
                          .owner_name = workgroup.workgroup_id,
                          .role = std::string(kManagedUserAdmin),
                          .state = std::string(kManagedUserAccepted)};
  TRY(Insert(database, kManagedUserTable, admin));
  // The new workgroup joins those that the organisation has, and each is stored as its own.
  std::vector<Workgroup> workgroups = TRY(WorkgroupsOf(database, organization.org_id));
  workgroups.push_back(workgroup);
  for (Workgroup& each : workgroups) {
    each.org_id = organization.org_id;
    each.updated_at = now;
    TRY(Update(database, kWorkgroupTable, each, {"workgroup_id"}, UpdateMode::kAll));
  }
  return std::move(workgroups.back());
}

Result<std::vector<Workgroup>> WorkgroupsOf(const Executor& database, std::string_view org_id) {
  return database.All<Workgroup>(SelectWorkgroups(database, "org_id = ?"), org_id);
}

Result<Organization> OrganizationOf(const Executor& database, const Workgroup& workgroup) {
  return OrganizationById(database, workgroup.org_id);
}

}  // namespace velmor::admin
