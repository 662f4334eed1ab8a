#include "services/admin/federation/main_coordinator.h"

#include <gmock/gmock.h>

#include <mutex>

#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// A main coordinator that knows one password and, as older ones did, may not read "encpwd".
class MainCoordinator {
 public:
  explicit MainCoordinator(bool reads_sealed)
      : server_(
            [this, reads_sealed](http::Request& request) -> Result<http::Response> {
              const LoginRequest login = TRY(json::Decode<LoginRequest>(TRY(request.ReadBody())));
              const std::lock_guard lock(mutex_);
              bodies_.push_back(login);
              std::string password = login.password;
              if (!login.encrypted_password.empty()) {
                if (!reads_sealed) return Answer(400);
                password = TRY(installation::DecryptWebLoginPassword(login.encrypted_password));
              }
              return Answer(password == "kim-pass1" ? 200 : 401);
            },
            http::TestServer::kTls) {}

  MainCoordinatorLogin Client() const {
    return MainCoordinatorLogin({.loopback_certificate = http::TestServer::Identity().certificate});
  }
  std::string Host() const { return server_.Address(); }
  std::vector<LoginRequest> Bodies() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  static http::Response Answer(int code) {
    return http::ContentResponse(
        "application/json",
        fmt::format(R"({{"code":{},"message":"m","response":[{{"firstName":"Kim"}}]}})", code));
  }

  std::mutex mutex_;
  std::vector<LoginRequest> bodies_;
  http::TestServer server_;
};

TEST(MainCoordinatorTest, SendsThePasswordSealedAndInClearOnlyWhenAsked) {
  const installation::TestInstallation installation;
  for (const bool reads_sealed : {true, false}) {
    MainCoordinator main(reads_sealed);
    const BasicLoginResponse answer =
        MUST(main.Client().Login({}, main.Host(), {.user_name = "kim", .password = "kim-pass1"}));
    EXPECT_EQ(answer.response.at(0).first_name, "Kim");
    const std::vector<LoginRequest> bodies = main.Bodies();
    ASSERT_EQ(bodies.size(), reads_sealed ? 1u : 2u);
    EXPECT_EQ(bodies[0].password, "");
    EXPECT_NE(bodies[0].encrypted_password, "");
    if (!reads_sealed) {
      EXPECT_EQ(bodies[1].password, "kim-pass1");
    }
  }
  MainCoordinator main(true);
  EXPECT_FALSE(main.Client().Login({}, main.Host(), {.user_name = "kim", .password = "wrong"}));
}

}  // namespace
}  // namespace velmor::admin
