#include "services/admin/cloud/cloud_account.h"

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

#include "base/environment_testing.h"
#include "base/notification.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "net/url.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/paths.h"
#include "platform/proxy/proxy_config.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The session cookie names the account that logged in.
constexpr std::string_view kSession = "cloud-session=";

struct Seen {
  std::string target;
  std::string body;
  bool with_cookie = false;
  std::string as;  // The account whose session the request carried.
};

// The cloud account service: "/login" sets the session cookie that the other paths need, and
// "/logout" ends it. `proxied` makes it answer as a proxy in front of a service of another name.
class CloudService {
 public:
  CloudService()
      : server_(
            [this](http::Request& request) -> Result<http::Response> { return Answer(request); }) {}

  std::string Url() const { return server_.Url(); }
  std::string Address() const { return server_.Address(); }
  std::vector<Seen> Requests() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  void Forget() {
    const std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // Ends the session on the service's side, as an expiry does.
  void Expire() {
    const std::lock_guard lock(mutex_);
    expired_ = true;
  }

  // The next login of `user` is answered only once Release() is called.
  void HoldLoginOf(std::string user) {
    const std::lock_guard lock(mutex_);
    held_user_ = std::move(user);
  }
  void Release() { released_.Notify(); }
  bool Holds() {
    const std::lock_guard lock(mutex_);
    return holding_;
  }

  int hostname_status = 200;

 private:
  static http::Response Envelope(int code, std::string_view message, std::string_view response) {
    return http::ContentResponse(
        "application/json",
        fmt::format(R"({{"code":{},"message":"{}","response":{}}})", code, message, response));
  }

  Result<http::Response> Answer(http::Request& request) {
    const std::string body = TRY(request.ReadBody());
    std::string_view cookie = request.headers.Get("Cookie");
    const bool with_cookie = ConsumePrefix(cookie, kSession);
    std::string_view path = Cut(request.Target(), "?").before;
    ConsumePrefix(path, "http://cloud.invalid");
    std::unique_lock lock(mutex_);
    seen_.push_back({request.Target(), body, with_cookie, std::string(cookie)});
    if (path == "/logout") return http::EmptyResponse();
    if (path == "/login") {
      const CloudLoginProbe login = TRY(json::Decode<CloudLoginProbe>(body));
      if (!held_user_.empty() && login.user_name == held_user_) {
        held_user_.clear();
        holding_ = true;
        lock.unlock();
        released_.Wait();
        lock.lock();
        holding_ = false;
      }
      if (login.password != "cloud-pass") return Envelope(401, "wrong password", "null");
      expired_ = false;
      http::Response response = Envelope(200, "success", R"([{"firstName":"Ann"}])");
      response.headers.Add(
          "Set-Cookie", fmt::format("{}{}; Path=/", kSession, net::EscapeQuery(login.user_name)));
      return response;
    }
    if (!with_cookie || expired_) return Envelope(401, "Not logged in", "null");
    if (path == "/getModelList") return Envelope(200, "success", R"(["people","cars"])");
    if (path == "/listModelFile") {
      return Envelope(200, "success",
                      R"([{"filePath":"m/people.zip","fileName":"people.zip","fileSize":)"
                      R"(5000000000,"lastModified":"2026-01-02T03:04:05Z"}])");
    }
    if (path == "/getModelItem") return Envelope(200, "success", R"([{"url":"https://x/p"}])");
    if (path == "/dedicatedserver/available") {
      return Envelope(200, "success", R"({"success":true,"code":200.7,"data":"ok","extra":[1]})");
    }
    if (path == "/dedicatedserver/create") {
      return Envelope(200, "success",
                      R"([{"subdomain":"acme","ipaddr":"192.0.2.1","FOREVALUATE":true,)"
                      R"("EstablishedAt":null,"Status":"creating"}])");
    }
    if (path == "/updateLoomixHostname") {
      if (hostname_status != 200) return http::EmptyResponse(hostname_status);
      return Envelope(403, "hub unknown", "null");
    }
    return http::NotFoundResponse();
  }

  struct CloudLoginProbe {
    std::string user_name;
    std::string password;
    static constexpr auto kFields = Fields(Field("userName", &CloudLoginProbe::user_name),
                                           Field("password", &CloudLoginProbe::password));
  };

  std::mutex mutex_;
  std::vector<Seen> seen_;
  bool expired_ = false;
  std::string held_user_;
  bool holding_ = false;
  Notification released_;
  http::TestServer server_;
};

const StoredCloudAccount kAccount{.user = "ann@cloud", .password = "cloud-pass", .version = "6"};

class CloudAccountTest : public testing::Test {
 protected:
  CloudAccountClient Client() { return CloudAccountClient({.production = service_.Url()}); }

  installation::TestInstallation installation_;
  CloudService service_;
};

TEST_F(CloudAccountTest, WithoutAnAccountNothingIsAsked) {
  CloudAccountClient client = Client();
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "hub", true)), ElementsAre());
  EXPECT_THAT(MUST(client.GetVelmorComModelItem({}, {.file_name = "people"}, true)), ElementsAre());
  EXPECT_OK(client.UpdateHostnameInWC({}, true, "hub", "name"));
  EXPECT_EQ(MUST(client.DedicatedServerAvailable({}, true, "c1")).Object(), Value());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CloudAccountTest, LogsInAgainOnceWhenTheSessionHasEndedAndEncodesTheHubId) {
  CloudAccountClient client = Client();
  client.Remember(kAccount);
  // The kept account has never logged in: the first call meets "Not logged in".
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "hub 1&x", true)), ElementsAre("people", "cars"));
  const std::vector<Seen> first = service_.Requests();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].target, "/getModelList?hubId=hub+1%26x");
  EXPECT_EQ(first[1].target, "/logout");
  EXPECT_FALSE(first[1].with_cookie);
  EXPECT_EQ(first[2].target, "/login");
  EXPECT_TRUE(first[3].with_cookie);

  const std::vector<FileItem> files = MUST(client.ListVelmorComModelWithInfos({}, "", true));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file_size, 5000000000);
  EXPECT_TRUE(files[0].last_modified.has_value());
  EXPECT_EQ(service_.Requests().back().target, "/listModelFile");

  // A repeat that still is not logged in fails; without retry nothing is repeated.
  service_.Expire();
  service_.Forget();
  const Result<std::vector<UrlItem>> refused =
      client.GetVelmorComModelItem({}, {.file_name = "people", .version = 2}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), service_.Url() + " getModelItem response error, 401");
  EXPECT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].body, R"({"fileName":"people","version":2,"hubId":""})");
}

// Of a login again of the kept account A that is still under way when B is set, B keeps the
// account and its session: A's late cookie reaches no later call.
TEST_F(CloudAccountTest, ALoginOvertakenByAnotherAccountLeavesItsSession) {
  CloudAccountClient client = Client();
  client.Remember(kAccount);
  service_.HoldLoginOf(kAccount.user);
  // Its own outcome is not the point: which account the calls after it act as is.
  std::jthread relogin([&] { client.ListVelmorComModels({}, "", true).Ignore(); });
  ASSERT_TRUE(Eventually([&] { return service_.Holds(); }));

  StoredCloudAccount other = kAccount;
  other.user = "bob@cloud";
  MUST(client.LoginVelmorCom({}, other));
  service_.Release();
  relogin.join();

  service_.Forget();
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre("people", "cars"));
  MUST(client.GetVelmorComModelItem({}, {.file_name = "people"}, true));
  for (const Seen& seen : service_.Requests()) EXPECT_EQ(seen.as, "bob%40cloud") << seen.target;

  // A login made from what was read before another change keeps nothing, and says so.
  const uint64_t read_at = client.AccountGeneration();
  client.LogoutVelmorCom({});
  const Result<BasicLoginResponse> late = client.LoginVelmorCom({}, kAccount, read_at);
  EXPECT_TRUE(late.Is(kErrChanged)) << ErrorText(late);
  service_.Forget();
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CloudAccountTest, TheLoginSaysItsVersionFromFourOnAndKeepsTheAccountOnlyOnSuccess) {
  CloudAccountClient client = Client();
  const struct {
    std::string version;
    bool said;
  } cases[] = {{"3.9", false}, {"6", true}, {"12.1-3", true}, {"x", false}};
  for (const auto& [version, said] : cases) {
    service_.Forget();
    StoredCloudAccount account = kAccount;
    account.version = version;
    MUST(client.LoginVelmorCom({}, account));
    EXPECT_EQ(service_.Requests().at(1).body.find("velmorVersion") != std::string::npos, said)
        << version;
  }
  StoredCloudAccount wrong = kAccount;
  wrong.password = "wrong";
  const Result<BasicLoginResponse> refused = client.LoginVelmorCom({}, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), service_.Url() + " login response error, 401");
  // The account of the last successful login is still the one that logs in again.
  service_.Expire();
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre("people", "cars"));

  client.LogoutVelmorCom({});
  service_.Forget();
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CloudAccountTest, HostedServersAndTheHostNameCarryTheirBodiesAndErrors) {
  CloudAccountClient client = Client();
  MUST(client.LoginVelmorCom({}, kAccount));

  const KelvaneResponse available = MUST(client.DedicatedServerAvailable({}, true, "c-9"));
  EXPECT_EQ(service_.Requests().back().body, R"({"contractNo":"c-9"})");
  EXPECT_TRUE(available.Success());
  EXPECT_EQ(available.Code(), 200);
  EXPECT_EQ(available.ErrorText(), "code=200, message=ok");
  EXPECT_TRUE(available.Object()["extra"].IsList());

  const std::vector<DedicatedServerResponse> created = MUST(client.DedicatedServerCreate(
      {}, true, "c-9", "acme", {.user_name = "boss", .password = "boss-pass"}));
  EXPECT_EQ(service_.Requests().back().body,
            R"({"contractNo":"c-9","subdomain":"acme","velmorCom":{"userName":"ann@cloud",)"
            R"("password":"cloud-pass","encpwd":"","velmorVersion":"6"},)"
            R"("coordAdmin":{"userName":"boss","password":"boss-pass"}})");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].subdomain, "acme");
  EXPECT_EQ(created[0].ip_addr, "192.0.2.1");
  EXPECT_TRUE(created[0].for_evaluate);
  EXPECT_FALSE(created[0].established_at.has_value());

  const Status refused = client.UpdateHostnameInWC({}, true, "hub-1", "kitchen");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            service_.Url() + " updateLoomixHostname response error, hub unknown");
  EXPECT_EQ(service_.Requests().back().body, R"({"loomixId":"hub-1","hostname":"kitchen"})");
  service_.hostname_status = 502;
  EXPECT_EQ(client.UpdateHostnameInWC({}, true, "hub-1", "kitchen").error().Text(),
            service_.Url() + " updateLoomixHostname response error, 502");
}

TEST_F(CloudAccountTest, EveryRequestGoesThroughTheHubsProxyAndTheLogoutWithoutCookies) {
  ASSERT_OK(MakeFolders(installation::DataPath("conf")));
  ProxyConfig proxy;
  proxy.http_enable = true;
  proxy.http_url = service_.Address();
  ASSERT_OK(SaveProxyConfig(installation::ProxyFile(), proxy));

  CloudAccountClient client({.production = "http://cloud.invalid"});
  client.Remember(kAccount);
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre("people", "cars"));
  const std::vector<Seen> seen = service_.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].target, "http://cloud.invalid/logout");
  EXPECT_FALSE(seen[1].with_cookie);
  EXPECT_EQ(seen[2].target, "http://cloud.invalid/login");

  // New proxy settings take effect once the clients are let go, and the session with them.
  CloudService other;
  proxy.http_url = other.Address();
  ASSERT_OK(SaveProxyConfig(installation::ProxyFile(), proxy));
  client.DropClients();
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre("people", "cars"));
  EXPECT_EQ(other.Requests().size(), 4u);
  EXPECT_EQ(service_.Requests().size(), 4u);
}

TEST_F(CloudAccountTest, ATimeOutIsTheServiceBeingUnreachable) {
  const http::TestServer silent([](http::Request&) -> Result<http::Response> {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return http::EmptyResponse();
  });
  CloudAccountClient client({.production = silent.Url(), .timeout = std::chrono::milliseconds(50)});
  client.Remember(kAccount);
  const Result<std::vector<std::string>> models = client.ListVelmorComModels({}, "", true);
  ASSERT_FALSE(models);
  EXPECT_TRUE(models.error().Is(kErrVelmorComUnreachable));
  EXPECT_EQ(models.error().Text(), silent.Url() + " is unreachable");
}

TEST(CloudAccountSettingsTest, StagingAndTheDevelopmentFlagsChooseTheDevelopmentService) {
  const ScopedEnvironment timeout("VELMOR_COM_TIMEOUT", "soon");
  const ScopedEnvironment development("USE_WCDEV", "True");
  CloudAccountSettings settings = CloudAccountSettings::FromEnvironment("production");
  EXPECT_TRUE(settings.prefer_development);
  EXPECT_EQ(settings.timeout, std::chrono::seconds(60));
  EXPECT_TRUE(CloudAccountSettings::FromEnvironment("staging").prefer_development);
  {
    const ScopedEnvironment off("USE_WCDEV", "yes");
    EXPECT_FALSE(CloudAccountSettings::FromEnvironment("production").prefer_development);
  }
  const ScopedEnvironment zero("VELMOR_COM_TIMEOUT", "0s");
  EXPECT_EQ(CloudAccountSettings::FromEnvironment("").timeout, Duration(0));

  CloudAccountClient staging({.production = "http://127.0.0.1:1",
                              .development = "http://127.0.0.1:2/",
                              .prefer_development = true});
  EXPECT_EQ(staging.BaseAddress(), "http://127.0.0.1:2");
}

// Each login goes to the service that its own flag names, and the calls after it to that of the
// account that signed in, until its logout: a refused login of the other service changes nothing.
TEST_F(CloudAccountTest, TheServiceIsThatOfTheAccountThatSignedIn) {
  CloudService development;
  CloudAccountClient client({.production = service_.Url(), .development = development.Url()});
  EXPECT_EQ(client.BaseAddress(), service_.Url());
  StoredCloudAccount wrong = kAccount;
  wrong.password = "wrong";
  wrong.development = true;
  EXPECT_FALSE(client.LoginVelmorCom({}, wrong));
  EXPECT_EQ(client.BaseAddress(), service_.Url());

  MUST(client.LoginVelmorCom({}, kAccount));
  EXPECT_THAT(MUST(client.ListVelmorComModels({}, "", true)), ElementsAre("people", "cars"));
  EXPECT_EQ(service_.Requests().size(), 3);  // The logout before the login, the login, the list.
  EXPECT_EQ(development.Requests().size(), 2);

  StoredCloudAccount developer = kAccount;
  developer.development = true;
  MUST(client.LoginVelmorCom({}, developer));
  EXPECT_EQ(client.BaseAddress(), development.Url());
  development.Forget();
  client.LogoutVelmorCom({});
  EXPECT_EQ(development.Requests().size(), 1);  // The logout ends the session where it was.
  EXPECT_EQ(client.BaseAddress(), service_.Url());
}

}  // namespace
}  // namespace velmor::admin
