#include "services/admin/federation/own_hub/local_hub.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/hubs/hub_accounts.h"
#include "services/admin/users/default_admin.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;

// A main coordinator that records what it is told and answers with `status`.
class MainCoordinator {
 public:
  MainCoordinator()
      : server_(
            [this](http::Request& request) -> Result<http::Response> {
              const std::string body = TRY(request.ReadBody());
              if (meanwhile) meanwhile();
              const std::lock_guard lock(mutex_);
              bodies_.push_back(body);
              return http::TextResponse("ok", status);
            },
            http::TestServer::kTls) {}

  std::string Host() const { return server_.Address(); }
  std::vector<std::string> Bodies() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

  int status = 200;
  // Runs while a request waits for its answer.
  std::function<void()> meanwhile;

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  http::TestServer server_;
};

class LocalHubTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(installation::ConfigPath("marbeck/conf")));
    ASSERT_OK(MakeFolders(HostPath("etc")));
    Name("kitchen");
    Settings("hub-7", "");
  }

  void Name(std::string_view name) {
    ASSERT_OK(WriteFile(HostPath("etc/hostname"), std::string(name) + "\n"));
  }
  void Settings(std::string_view hub_id, std::string_view coordinator) {
    ASSERT_OK(WriteFile(
        installation::HubSettingsFile(),
        fmt::format(R"({{"ServerId":"{}","Coordinator":{{"Host":"{}"}}}})", hub_id, coordinator)));
  }
  Vss Record(std::string_view hub_id) {
    std::optional<Vss> found = MUST(FindManagedHub(store_->Primary(), hub_id));
    EXPECT_TRUE(found.has_value()) << hub_id;
    return found.value_or(Vss());
  }

  installation::TestInstallation installation_;
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  SettingsRecord record_{folder_.Path("data"), "tandemfoxdog",
                         [](std::string_view) { return Status(); }};
  std::unique_ptr<Store> store_ =
      MUST(Store::Open(record_, {.database_folder = folder_.Path("db"),
                                 .extensions = {UsersStoreExtension("tandemfoxdog")}}));
  ManagedHubs hubs_{
      *store_,
      {.generate_key_pair = [](std::string_view, bool) -> Result<std::optional<HubKeyPair>> {
         return std::nullopt;
       },
       .hub_key_salt = "hub-salt",
       .user_key_salt = "user-salt"}};
  std::unique_ptr<ServiceModes> modes_ = MUST(ServiceModes::Make("", "6.2.1", {}, false));
  NodeLink link_{.modes = *modes_, .external_auth = [](bool) { return Status(); }};
  CloudAccountClient cloud_{{.production = "http://127.0.0.1:1"}};
  LocalHub local_{.hubs = hubs_, .record = record_, .link = link_, .cloud = cloud_};
};

TEST_F(LocalHubTest, ANewNameGoesToTheMainCoordinatorBeforeItIsKeptAndNothingNewSendsNothing) {
  MainCoordinator main;
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  const Vss made = Record("hub-7");
  EXPECT_EQ(made.name, "kitchen");
  EXPECT_FALSE(made.need_activated_until.has_value());
  EXPECT_TRUE(MUST(FindHubAccount(store_->Primary(), "hub-7")).has_value());

  modes_->SetMainCoordinator(main.Host());
  Settings("hub-7", "https://" + main.Host() + "/");
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  EXPECT_TRUE(main.Bodies().empty());
  EXPECT_EQ(Record("hub-7").updated_at, made.updated_at);

  Name("pantry");
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  ASSERT_EQ(main.Bodies().size(), 1u);
  EXPECT_THAT(main.Bodies()[0], HasSubstr(R"("vssId":"hub-7","name":"pantry",)"));
  EXPECT_EQ(Record("hub-7").name, "pantry");

  // A main coordinator that refuses leaves the record as it was, for the next run to try again.
  main.status = 500;
  Name("attic");
  const Status refused = local_.UpdateLocalManagedHub({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "coordinator /api/updateTrustedServer error, 500 ok");
  EXPECT_EQ(Record("hub-7").name, "pantry");
}

// Another request changes the record's settings while the main coordinator is told of a new name:
// the record takes the name and keeps that change.
TEST_F(LocalHubTest, WhatOthersChangeOfTheRecordWhileTheMainCoordinatorIsToldStays) {
  MainCoordinator main;
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  modes_->SetMainCoordinator(main.Host());
  Settings("hub-7", "https://" + main.Host() + "/");
  main.meanwhile = [this] {
    Vss vss = Record("hub-7");
    VssProperty property = vss.GetProperty();
    property.SetSensorBlockEnabled(true);
    vss.PutProperty(property);
    ASSERT_OK(SaveVss(store_->Primary(), vss));
  };
  Name("pantry");
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  ASSERT_EQ(main.Bodies().size(), 1u);
  const Vss after = Record("hub-7");
  EXPECT_EQ(after.name, "pantry");
  EXPECT_TRUE(after.GetProperty().SensorBlockEnabled());
}

TEST_F(LocalHubTest, AFormerHubIdFindsTheRecordAndMovesItAndItsAccountToTheNewOne) {
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  const int64_t id = Record("hub-7").id;
  Settings("hub-8", "");
  ASSERT_OK(local_.UpdateLocalManagedHub({}, "hub-7"));
  const Vss moved = Record("hub-8");
  EXPECT_EQ(moved.id, id);
  EXPECT_EQ(moved.GetProperty().VssId(), "hub-8");
  EXPECT_TRUE(MUST(FindHubAccount(store_->Primary(), "hub-8")).has_value());
  EXPECT_FALSE(MUST(FindHubAccount(store_->Primary(), "hub-7")).has_value());
}

// The minute's refresh waits for the control manager's status with the store left free: a backup
// that closes the store meanwhile does not wait for that answer.
TEST_F(LocalHubTest, TheStatusRefreshHoldsNoStoreWhileTheControlManagerAnswers) {
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  std::atomic<bool> answered = false;
  http::TestServer control([&](http::Request&) -> Result<http::Response> {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
    answered = true;
    return http::TextResponse(R"({"actionCount":4242})");
  });
  const ControlManagerClient client(http::Client(), control.Url());
  std::thread refresh([&] { local_.UpdateLocalLoomixStatus(Context(), client); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
  }
  EXPECT_OK(store_->Close());
  EXPECT_FALSE(answered);
  {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_OK(store_->Reopen());
  refresh.join();
  const std::optional<coordinator::VssStatus> stored = Record("hub-7").GetProperty().ServerStatus();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->action_count, 4242u);
}

// Becoming the main coordinator gives the hub account a new password while the account's
// sessions are ended again and again: every ending stays.
TEST_F(LocalHubTest, TheRoleChangesPasswordKeepsWhatOthersWroteToTheAccountMeanwhile) {
  ASSERT_OK(local_.UpdateLocalManagedHub({}));
  const Database database = store_->Primary();
  const User before = *MUST(FindHubAccount(database, "hub-7"));
  std::atomic<bool> done = false;
  int64_t ended = before.session_generation.value_or(0);
  std::thread others([&] {
    while (!done) {
      MUST(database.Execute(
          "UPDATE users SET session_generation = ifnull(session_generation, 0) + 1 "
          "WHERE user_id = ?",
          before.user_id));
      ++ended;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  local_.AdjustMnaagedHubBy(Context(), "", kRoleMain);
  done = true;
  others.join();
  const User after = *MUST(FindHubAccount(database, "hub-7"));
  EXPECT_NE(after.password_hash, before.password_hash);
  EXPECT_EQ(after.session_generation, ended);
}

}  // namespace
}  // namespace velmor::admin
