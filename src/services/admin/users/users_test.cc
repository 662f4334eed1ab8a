#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "services/admin/organization/organization.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/default_admin.h"
#include "services/admin/users/user_store.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

constexpr char kDefaultPassword[] = "tandemfoxdog";
constexpr char kSalt[] = "saltsaltsalt";

class UsersTest : public testing::Test {
 protected:
  std::unique_ptr<Store> Open() {
    return MUST(Store::Open(record_, {.database_folder = folder_.Path("db"),
                                      .folders = {},
                                      .extensions = {UsersStoreExtension(kDefaultPassword)}}));
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  SettingsRecord record_{folder_.Path("data"), kDefaultPassword,
                         [](std::string_view) { return Status(); }};
};

TEST_F(UsersTest, AFreshStoreHasTheBuiltInAdministratorOnce) {
  {
    const std::unique_ptr<Store> store = Open();
    EXPECT_TRUE(store->HasAdmin());
  }
  const std::unique_ptr<Store> store = Open();
  const Database database = store->Primary();
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM users")), 1);
  const User admin = *MUST(FindUserByName(database, "VELMOR", Hidden::kLeftOut));
  EXPECT_EQ(admin.password, LegacyDigest(kDefaultPassword));
  EXPECT_EQ(admin.password_hash, "");
  EXPECT_EQ(admin.role, "admin");
  EXPECT_EQ(admin.language, "ja");
  EXPECT_TRUE(admin.Authenticate(kDefaultPassword, true, std::nullopt));
  EXPECT_FALSE(admin.Authenticate("tandemfoxdoG", true, std::nullopt));
  EXPECT_FALSE(admin.Authenticate(kDefaultPassword, true, "hub1"));  // Only hub accounts name one.
  const Organization organization = MUST(GetFirstOrganization(database));
  EXPECT_EQ(organization.org_id, admin.org_id);
  EXPECT_EQ(organization.org_name, "velmor");

  MUST(database.Execute("UPDATE users SET username = 'kim'"));
  EXPECT_OK(CreateDefaultAdminUserIf(*store, kDefaultPassword));
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM users")), 2);
}

TEST_F(UsersTest, PasswordsChangeOnlyWithTheOldOneAndNeverToWhatBcryptWouldCut) {
  User user = MakeUser("org", "Org", "kim", "first-pass");
  user.password = LegacyDigest("legacy");
  EXPECT_TRUE(user.Authenticate("legacy", false, std::nullopt));  // The digest alone decides.
  EXPECT_FALSE(user.Authenticate("first-pass", false, std::nullopt));
  const User before = user;
  EXPECT_FALSE(user.UpdatePassword("wrong", "second-pass"));
  EXPECT_FALSE(user.UpdatePassword("", std::string(73, 'x')));
  EXPECT_EQ(user.password, before.password);
  EXPECT_EQ(user.password_hash, before.password_hash);
  EXPECT_TRUE(user.UpdatePassword("legacy", "second-pass"));
  EXPECT_EQ(user.password, std::nullopt);
  EXPECT_TRUE(user.Authenticate("second-pass", false, std::nullopt));
  EXPECT_FALSE(user.Authenticate("legacy", false, std::nullopt));

  EXPECT_EQ(MakeUser("org", "Org", "lee", std::string(73, 'x')).password_hash, "");
}

TEST_F(UsersTest, HubAccountsSpeakOnlyForTheirHubs) {
  User hub = MakeUser("org", "Org", "h1", "hub-password");
  hub.role = std::string(kRoleHubAccount);
  hub.AddVSSBinding("h1");
  hub.AddVSSBinding("h2");
  EXPECT_EQ(hub.vss_bindings, "h1,h2");
  EXPECT_TRUE(hub.Authenticate("hub-password", true, "h2"));
  EXPECT_FALSE(hub.Authenticate("hub-password", true, "h3"));
  EXPECT_FALSE(hub.Authenticate("hub-password", true, std::nullopt));
  EXPECT_TRUE(hub.CanReadTrustedVSS());
  EXPECT_FALSE(hub.CanEditVSS());
}

TEST_F(UsersTest, CodesAndNamesAsMailsShowThem) {
  User user = MakeUser("org", "Org", "kim", "first-pass");
  const struct {
    std::optional<std::string> first;
    std::optional<std::string> last;
    std::string_view shown;
  } cases[] = {{"Ann", "Lee", "kim (Ann Lee)"},
               {std::nullopt, "Lee", "kim (Lee)"},
               {"Ann", "", "kim (Ann)"},
               {std::nullopt, std::nullopt, "kim"}};
  for (const auto& [first, last, shown] : cases) {
    user.first_name = first;
    user.last_name = last;
    EXPECT_EQ(user.EmailWithFullname(), shown);
  }
  for (int round = 0; round < 20; ++round) {
    user.GenerateVerificationCode();
    EXPECT_EQ(user.digital_number.size(), 6u);
    EXPECT_NE(user.digital_number, "999999");
  }
  EXPECT_GT(*user.digital_number_expire_time, Time::Now() + std::chrono::minutes(29));
  user.velmor_version = "5.2.1";
  EXPECT_EQ(user.VelmorMajorVersion(), "5");
  user.velmor_version = "";
  EXPECT_EQ(user.VelmorMajorVersion(), std::nullopt);
}

TEST_F(UsersTest, TheKeyStoreNeedsTheStoredUserAndSurvivesARead) {
  const std::unique_ptr<Store> store = Open();
  const Database database = store->Primary();
  User user = MakeUser("org", "Org", "kim", "first-pass");
  const HubKeyPair pair{.public_key = "CERT", .pkcs12 = std::string(32, 'p')};  // Whole blocks.
  EXPECT_FALSE(user.SetKeyPair(pair, kSalt));
  EXPECT_OK(InsertUser(database, user));
  ASSERT_TRUE(user.SetKeyPair(pair, kSalt));
  EXPECT_EQ(user.private_key.bytes.size(), 32u);
  EXPECT_OK(SaveUser(database, user));
  const User read = *MUST(FindUserById(database, user.user_id));
  ASSERT_TRUE(read.GetKeyPair(kSalt));
  EXPECT_EQ(read.GetKeyPair(kSalt)->pkcs12, pair.pkcs12);
  EXPECT_NE(read.GetKeyPair("othersaltxyz")->pkcs12, pair.pkcs12);

  const std::string certificates = MUST(InitUserCertDir(folder_.Path("cert")));
  EXPECT_OK(read.SaveUserCert(certificates));
  EXPECT_EQ(MUST(ReadFile(JoinPath(certificates, "kim.cer"))), "CERT");
  EXPECT_OK(read.DeleteUserCert(certificates));
  EXPECT_FALSE(read.DeleteUserCert(certificates));
  User climber = read;
  climber.username = "../x";
  EXPECT_FALSE(climber.SaveUserCert(certificates));
  EXPECT_FALSE(IsValidUsername("a/b"));
  EXPECT_FALSE(IsValidUsername(std::string("a\0b", 3)));
}

TEST_F(UsersTest, AChangeKeepsWhatOthersWroteToTheRowMeanwhile) {
  const std::unique_ptr<Store> store = Open();
  const Database database = store->Primary();
  User user = MakeUser("org", "Org", "kim", "first-pass");
  EXPECT_OK(InsertUser(database, user));
  const User stored = *MUST(FindUserById(database, user.user_id));
  // The user replaces their properties while an administrator changes their role.
  MUST(database.Execute("UPDATE users SET property = ?, language = 'ja' WHERE user_id = ?",
                        SqlBlob{R"({"a":"b"})"}, user.user_id));
  User changed = stored;
  changed.role = "maintainer";
  changed.first_name.reset();
  changed.last_name = "Lee";
  EXPECT_OK(SaveUserChanges(database, stored, changed));
  const User read = *MUST(FindUserById(database, user.user_id));
  EXPECT_EQ(read.role, "maintainer");
  EXPECT_EQ(read.last_name, "Lee");
  EXPECT_EQ(read.property.bytes, R"({"a":"b"})");
  EXPECT_EQ(read.language, "ja");
  EXPECT_EQ(read.created_at, stored.created_at);
  EXPECT_GT(read.updated_at, stored.updated_at);
}

// The built-in administrator is disabled, then given its password back, while its sessions are
// ended again and again: every ending stays, and so does each change.
TEST_F(UsersTest, TheBuiltInAdministratorsChangesKeepWhatOthersWroteMeanwhile) {
  const std::unique_ptr<Store> store = Open();
  const Database database = store->Primary();
  User other = MakeUser("org", "Org", "kim", "first-pass");
  other.role = "admin";
  EXPECT_OK(InsertUser(database, other));
  const std::string id = MUST(FindUserByName(database, "velmor", Hidden::kIncluded))->user_id;

  const auto while_sessions_end = [&](const std::function<Status()>& change) {
    std::atomic<bool> done = false;
    int64_t ended = MUST(FindUserById(database, id))->session_generation.value_or(0);
    std::thread others([&] {
      while (!done) {
        MUST(database.Execute(
            "UPDATE users SET session_generation = ifnull(session_generation, 0) + 1 "
            "WHERE user_id = ?",
            id));
        ++ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_OK(change());
    done = true;
    others.join();
    const User read = *MUST(FindUserById(database, id));
    EXPECT_EQ(read.session_generation, ended);
    return read;
  };

  const User disabled = while_sessions_end([&] { return DisableDefaultAdminUser(*store); });
  EXPECT_TRUE(disabled.hidden);
  EXPECT_FALSE(disabled.MatchesPassword(kDefaultPassword));
  const User restored =
      while_sessions_end([&] { return RestoreDefaultUserPassword(*store, kDefaultPassword); });
  EXPECT_TRUE(restored.MatchesPassword(kDefaultPassword));
  EXPECT_TRUE(restored.hidden);
}

TEST_F(UsersTest, TheCloudPasswordComesBackFromAFreshRead) {
  const std::unique_ptr<Store> store = Open();
  const Database database = store->Primary();
  Organization organization = MUST(GetFirstOrganization(database));
  EXPECT_OK(UpdateVelmorComAccount(database, organization, "cloud@example.com", "cloud secret",
                                   "en", std::nullopt, false, kSalt));
  CloudAccount account = GetVelmorComAccount(MUST(GetFirstOrganization(database)), kSalt);
  EXPECT_TRUE(account.ok);
  EXPECT_EQ(account.password, "cloud secret");
  EXPECT_EQ(account.version, "6");
  EXPECT_OK(UpdateVelmorComAccount(database, organization, "cloud@example.com", "", std::nullopt,
                                   "5", false, kSalt));
  account = GetVelmorComAccount(MUST(GetFirstOrganization(database)), kSalt);
  EXPECT_TRUE(account.ok);
  EXPECT_EQ(account.password, "");
  EXPECT_EQ(account.language, "en");
  organization.account_create_date.clear();
  organization.velmor_password.bytes = std::string(16, 'x');
  EXPECT_FALSE(GetVelmorComAccount(organization, kSalt).ok);
}

TEST_F(UsersTest, TokensAreFoundByTheirTextUntilTheyExpire) {
  const std::unique_ptr<Store> store = Open();
  const Database database = store->Primary();
  EXPECT_TRUE(NewAccessToken("", {}, "u1").error().Is(kErrEmptyTokenName));
  AccessToken forever = MUST(NewAccessToken("ci", {}, "u1"));
  EXPECT_EQ(forever.secret.size(), 71u);
  EXPECT_THAT(forever.secret, testing::StartsWith(kAccessTokenPrefix));
  EXPECT_THAT(forever.token_id, testing::StartsWith("tok-"));
  EXPECT_OK(InsertAccessToken(database, forever));
  EXPECT_OK(IsValidAccessToken(database, forever.secret));
  EXPECT_EQ(MUST(GetAccessTokenBySecret(database, forever.secret)).secret_hash,
            HashToken(forever.secret));
  std::string changed = forever.secret;
  changed.back() = changed.back() == 'a' ? 'b' : 'a';
  EXPECT_TRUE(IsValidAccessToken(database, changed).error().Is(kErrInvalidToken));

  const Time now = Time::FromUnix(Time::Now().Unix());
  AccessToken expiring = MUST(NewAccessToken("short", now, "u1"));
  EXPECT_OK(expiring.IsValid(now));
  EXPECT_TRUE(expiring.IsValid(now + std::chrono::seconds(1)).error().Is(kErrTokenExpired));

  EXPECT_EQ(MUST(GetAccessTokensForUser(database, "u1")).size(), 1u);
  EXPECT_OK(DeleteAccessTokensForUser(database, "u1"));
  EXPECT_TRUE(IsValidAccessToken(database, forever.secret).error().Is(kErrInvalidToken));
}

}  // namespace
}  // namespace velmor::admin
