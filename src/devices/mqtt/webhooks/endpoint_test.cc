#include "devices/mqtt/webhooks/endpoint.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/task.h"
#include "devices/mqtt/webhooks/endpoint_store.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::mqtt_manager {
namespace {

const EndpointSettings kLogin{.auth_type = "Basic", .username = "shop", .password = "12345678"};

Endpoint NewEndpoint() {
  return MUST(Endpoint::Create({.payload_format = "json", .custom_path = "a/../long-path"}));
}

TEST(EndpointTest, RefusesWhatBreaksARule) {
  const std::pair<EndpointSettings, std::string_view> cases[] = {
      {{.custom_path = "/abcdefg/"}, "custom path must contain at a minimum of 8 characters"},
      {{.custom_path = std::string(1001, 'a')},
       "custom path must contain at a maximum of 1000 characters"},
      {{.custom_path = "abcd\tefgh"}, "custom path must contain no space"},
      {{.custom_path = "abcd.efgh"},
       "custom path must contain only alphanumeric characters or hyphen"},
      {{.payload_format = "JSON"}, "payload format invalid"},
      {{.auth_type = "basic", .username = "shop"},
       "password must contain at a minimum of 8 characters"},
      {{.auth_type = "basic", .username = "my shop"}, "username must contain no space"},
      // A sender's name ends at the first colon of its credentials: this one could never call.
      {{.auth_type = "basic", .username = "shop:north", .password = "12345678"},
       "username must contain no colon"},
      {{.auth_type = "digest", .username = "x", .password = "y"}, ""},
  };
  for (const auto& [settings, error] : cases) {
    EXPECT_EQ(ErrorText(NewEndpoint().With(settings)), error);
  }
  EXPECT_EQ(ErrorText(Endpoint::Create({.custom_path = "abcdefgh"})), "payload format invalid");
}

TEST(EndpointTest, HashesThePasswordWithASaltFromItsIdentifier) {
  const Endpoint endpoint =
      MUST(Endpoint{.id = "ep-01234567-89ab-4def-8123-456789abcdef"}.With(kLogin));
  EXPECT_EQ(endpoint.auth->password_hash,
            "9bc0a83c7a59d0cc69000d72472e73599c16bf95ffb3b4c9948f22a9e5539b67");

  const Endpoint changed = MUST(endpoint.With({.password = "87654321"}));
  EXPECT_OK(changed.VerifyCredentials("shop", "87654321"));
  EXPECT_FALSE(changed.VerifyCredentials("shop", "12345678"));
  EXPECT_FALSE(changed.VerifyCredentials("shop", changed.auth->password_hash));
  EXPECT_OK(MUST(changed.With({.auth_type = "NONE"})).VerifyCredentials("", ""));
}

TEST(EndpointTest, AShortIdentifierTakesTheSaltOfTheInstallation) {
  const installation::TestInstallation installation;
  const Endpoint endpoint = MUST(Endpoint{.id = "short"}.With(kLogin));
  EXPECT_OK(endpoint.VerifyCredentials("shop", "12345678"));
}

class EndpointStoreTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(store_.Add(endpoint_)); }
  void Tamper(std::string_view sql) { ASSERT_OK(MUST(sqlite::Database::Open(path_)).Execute(sql)); }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const std::string path_ = folder_.Path("webhook.db");
  const EndpointStore store_ = MUST(EndpointStore::Open(path_));
  const Endpoint endpoint_ = NewEndpoint();
};

TEST_F(EndpointStoreTest, ConcurrentChangesOfDifferentMembersBothLast) {
  for (int round = 0; round < 5; ++round) {
    const std::string name = fmt::format("name{}", round);
    EndpointSettings login = kLogin;
    login.username = name;

    TaskGroup tasks;
    for (const EndpointSettings& settings : {login, EndpointSettings{.name = name}}) {
      ASSERT_OK(tasks.Spawn([this, settings](const Context&) -> Status {
        TRY(store_.Update(endpoint_.id, settings));
        return {};
      }));
    }
    ASSERT_OK(tasks.Wait());

    const Endpoint stored = MUST(store_.Get(endpoint_.id));
    EXPECT_EQ(stored.name, name);
    EXPECT_OK(stored.VerifyCredentials(name, "12345678"));
  }
}

TEST_F(EndpointStoreTest, ADamagedRowOpensNoEndpoint) {
  Tamper("UPDATE Endpoints SET auth_type='digest'");
  EXPECT_EQ(ErrorText(store_.FindByPath("long-path")), "internal database error");

  Tamper("UPDATE Endpoints SET auth_type='basic', secret_hash=NULL");
  EXPECT_EQ(ErrorText(store_.GetAll()), "internal database error");
}

TEST_F(EndpointStoreTest, UpgradesAnOlderSchemaAndLeavesANewerOneAlone) {
  Tamper("ALTER TABLE Endpoints DROP COLUMN name; UPDATE schema_migrations SET version=0");
  EXPECT_EQ(MUST(MUST(EndpointStore::Open(path_)).Get(endpoint_.id)).custom_path, "long-path");

  Tamper("UPDATE schema_migrations SET version=3");
  EXPECT_EQ(ErrorText(EndpointStore::Open(path_)),
            "unable to up migrate database: no migration found for version 3");
}

}  // namespace
}  // namespace velmor::mqtt_manager
