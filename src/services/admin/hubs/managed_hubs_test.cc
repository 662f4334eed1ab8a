#include "services/admin/hubs/managed_hubs.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "services/admin/users/default_admin.h"
#include "services/admin/users/user_store.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

constexpr char kDefaultPassword[] = "tandemfoxdog";

// The value of a change that must not be refused.
Vss Granted(Refusable<Vss> outcome) {
  if (!outcome) {
    ADD_FAILURE() << outcome.error().status << " " << outcome.error().message;
    return {};
  }
  return std::move(*outcome);
}

class ManagedHubsTest : public testing::Test {
 protected:
  int64_t Count(std::string_view table) {
    return MUST(store_->Primary().One<int64_t>(fmt::format("SELECT count(*) FROM {}", table)));
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  SettingsRecord record_{folder_.Path("data"), kDefaultPassword,
                         [](std::string_view) { return Status(); }};
  std::unique_ptr<Store> store_ =
      MUST(Store::Open(record_, {.database_folder = folder_.Path("db"),
                                 .extensions = {UsersStoreExtension(kDefaultPassword)}}));
  int pairs_made_ = 0;
  ManagedHubs hubs_{
      *store_,
      {.generate_key_pair = [this](std::string_view password,
                                   bool fingerprint) -> Result<std::optional<HubKeyPair>> {
         ++pairs_made_;
         return HubKeyPair{.public_key = fmt::format("certificate {}", pairs_made_),
                           .pkcs12 = std::string(password),
                           .fingerprint = fingerprint ? fmt::format("{:08x}", pairs_made_) : ""};
       },
       .hub_key_salt = "hub-salt-1234",
       .user_key_salt = "user-salt-123"}};
};

TEST_F(ManagedHubsTest, AHubIdThatNamesAPersonLeavesThatPersonAndTheStoreAsTheyWere) {
  const Database database = store_->Primary();
  const User before = *MUST(FindUserByName(database, kDefaultAdminName, Hidden::kIncluded));

  ManagedHub view{.vss_id = std::string(kDefaultAdminName),
                  .hub_account_password = "hub-secret",
                  .host = "hub.local"};
  const Refusable<Vss> registered = hubs_.Register(view, false);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().status, 400);
  EXPECT_EQ(registered.error().message, "already exists");
  // The record and the certificate that came before the refusal are gone with it.
  EXPECT_EQ(Count("vsses"), 0);
  EXPECT_EQ(Count("loomix_certs"), 0);

  ASSERT_OK(RefreshHubAccount(database, kDefaultAdminName, "hub-9"));
  ASSERT_OK(DeleteHubAccount(database, kDefaultAdminName));
  EXPECT_TRUE(
      UpdateHubAccount(database, kDefaultAdminName, "hub-9", "new-secret", false).Is(kErrNotFound));
  EXPECT_FALSE(AuthenticateHubAccount(database, kDefaultAdminName, kDefaultPassword));
  const User after = *MUST(FindUserByName(database, kDefaultAdminName, Hidden::kIncluded));
  EXPECT_EQ(after.user_id, before.user_id);
  EXPECT_EQ(after.role, "admin");
  EXPECT_EQ(after.password, before.password);
  EXPECT_EQ(after.password_hash, before.password_hash);
}

TEST_F(ManagedHubsTest, TheOwnHubWaitsUntilItIsActivatedAndIsRefreshedOnlyWhenItChanged) {
  ManagedHub view{.name = "kitchen",
                  .vss_id = " hub-1 ",
                  .hub_account_password = " secret-1 ",
                  .host = "kitchen.local"};
  const Vss made = Granted(hubs_.Register(view, true));
  EXPECT_TRUE(made.need_activated_until.has_value());
  const Database database = store_->Primary();
  EXPECT_FALSE(MUST(FindHubAccount(database, "hub-1"))->verified);
  EXPECT_TRUE(AuthenticateHubAccount(database, "hub-1", "secret-1"));
  EXPECT_EQ(made.GetKeyPair("hub-salt-1234")->pkcs12, "hub-1");

  // The same name, password and host change nothing.
  const Vss same = Granted(hubs_.Register(view, true));
  EXPECT_EQ(same.updated_at, made.updated_at);
  view.hub_account_password = "secret-2";
  const Vss changed = Granted(hubs_.Register(view, true));
  EXPECT_EQ(changed.id, made.id);
  EXPECT_TRUE(AuthenticateHubAccount(database, "hub-1", "secret-2"));
  EXPECT_EQ(Count("loomix_certs"), 1);

  const Vss active = Granted(TransactRefusable<Vss>(database, [&](Connection& transaction) {
    return hubs_.DoActivateNode(transaction, "hub-1");
  }));
  EXPECT_FALSE(active.need_activated_until.has_value());
  EXPECT_TRUE(MUST(FindHubAccount(database, "hub-1"))->verified);

  ASSERT_TRUE(hubs_.DoDeleteManagedHub("hub-1"));
  EXPECT_FALSE(MUST(FindHubAccount(database, "hub-1")).has_value());
  EXPECT_EQ(hubs_.DoDeleteManagedHub("hub-1").error().status, 404);
  EXPECT_EQ(Count("loomix_certs"), 1);
}

}  // namespace
}  // namespace velmor::admin
