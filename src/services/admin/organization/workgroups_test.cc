#include "services/admin/organization/workgroups.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

class WorkgroupsTest : public testing::Test {
 protected:
  void SetUp() override {
    MUST(EnsureTable(database_, OrganizationTable()));
    organization_.created_at = organization_.updated_at = Time::Now();
    MUST(Insert(database_, kOrganizationTable, organization_));
  }

  // The service never makes these tables; a store that has them keys them so.
  void MakeWorkgroupTable() {
    MUST(EnsureTable(database_, {.name = std::string(kWorkgroupTable),
                                 .columns = ColumnsOf<Workgroup>(),
                                 .primary_key = {"workgroup_id"}}));
  }
  void MakeWorkgroupTables() {
    MakeWorkgroupTable();
    MUST(EnsureTable(database_, {.name = std::string(kManagedUserTable),
                                 .columns = ColumnsOf<ManagedUser>(),
                                 .primary_key = {"username", "owner_name"}}));
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const Database database_ = MUST(OpenSqliteDatabase(folder_.Path("c.sqlite3")));
  Organization organization_ = MakeOrganization("", "velmor");
};

TEST_F(WorkgroupsTest, ANewWorkgroupJoinsTheOrganisationWithItsAdministrator) {
  MakeWorkgroupTables();
  const Workgroup first = MUST(database_.Transact([&](Connection& transaction) {
    return CreateWorkgroup(transaction, organization_, "field", false, "kim");
  }));
  const Workgroup second = MUST(CreateWorkgroup(database_, organization_, "office", true, "lee"));
  EXPECT_EQ(first.workgroup_id.size(), 36);
  EXPECT_NE(first.workgroup_id, second.workgroup_id);

  const std::vector<Workgroup> stored = MUST(WorkgroupsOf(database_, organization_.org_id));
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored[0].workgroup_name, "field");
  EXPECT_FALSE(stored[0].is_public);
  EXPECT_EQ(stored[1].workgroup_name, "office");
  EXPECT_TRUE(stored[1].is_public);
  EXPECT_EQ(MUST(OrganizationOf(database_, stored[1])).org_name, "velmor");

  const std::vector<ManagedUser> members = MUST(database_.All<ManagedUser>(
      fmt::format("SELECT {} FROM managed_users ORDER BY rowid", ColumnList<ManagedUser>())));
  ASSERT_EQ(members.size(), 2);
  EXPECT_EQ(members[0].username, "kim");
  EXPECT_EQ(members[0].owner_name, first.workgroup_id);
  EXPECT_EQ(members[0].role, "admin");
  EXPECT_EQ(members[0].state, "accepted");
  const std::optional<Workgroup> found = members[1].GetWorkgroup(database_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->workgroup_id, second.workgroup_id);

  EXPECT_FALSE(ManagedUser{.owner_name = "elsewhere"}.GetWorkgroup(database_));
  const Result<Organization> none = OrganizationOf(database_, Workgroup{.org_id = "elsewhere"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kErrNotFound));
}

TEST_F(WorkgroupsTest, WithoutItsTablesNothingIsMadeAndNothingIsFound) {
  // The store's opening makes neither table, as here.
  EXPECT_FALSE(CreateWorkgroup(database_, organization_, "field", false, "kim"));
  EXPECT_FALSE(ManagedUser{.owner_name = "any"}.GetWorkgroup(database_));

  // A step that fails takes the earlier ones back with the caller's transaction.
  MakeWorkgroupTable();
  EXPECT_FALSE(database_.Transact([&](Connection& transaction) {
    return CreateWorkgroup(transaction, organization_, "field", false, "kim");
  }));
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM workgroups")), 0);
}

TEST_F(WorkgroupsTest, InvitationNumbersHaveSixDigitsAndLastTwoHours) {
  ManagedUser member;
  const Time before = Time::Now();
  member.GenerateInvtnNumber();
  ASSERT_TRUE(member.invtn_number);
  EXPECT_THAT(*member.invtn_number, testing::MatchesRegex("[0-9]{6}"));
  ASSERT_TRUE(member.invtn_number_exp_time);
  EXPECT_GE(*member.invtn_number_exp_time, before + std::chrono::hours(2));
  EXPECT_LE(*member.invtn_number_exp_time, Time::Now() + std::chrono::hours(2));
}

}  // namespace
}  // namespace velmor::admin
