#include "services/admin/certificates/acme_certificates.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "base/crypto/private_key.h"
#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "base/task.h"
#include "net/http/server_testing.h"
#include "net/tls_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/certificates/server_certificate.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using std::chrono::hours;
using testing::HasSubstr;

// An authority whose accounts are all found and whose orders fail with `order_status`.
class BusyAuthority {
 public:
  explicit BusyAuthority(int order_status) : order_status_(order_status) {}

  std::string DirectoryUrl() const { return server_.Url("/dir"); }
  int Orders() const { return orders_; }

 private:
  Result<http::Response> Answer(http::Request& request) {
    const std::string url = server_.Url();
    http::Response response = http::ContentResponse("application/json", "{}");
    response.headers.Set("Replay-Nonce", "n");
    if (request.Path() == "/dir") {
      response.body = fmt::format(
          R"({{"newNonce":"{0}/nonce","newAccount":"{0}/account","newOrder":"{0}/order"}})", url);
    } else if (request.Path() == "/account") {
      response.headers.Set("Location", url + "/account/1");
    } else if (request.Path() == "/order") {
      ++orders_;
      response.status = order_status_;
      response.body = R"({"type":"urn:ietf:params:acme:error:serverInternal",)"
                      R"("detail":"Service busy; retry later"})";
    }
    return response;
  }

  int order_status_;
  std::atomic<int> orders_ = 0;
  http::TestServer server_{[this](http::Request& request) { return Answer(request); }};
};

// An authority that shows every authorization valid and issues a leaf for a key of its own.
class LyingAuthority {
 public:
  std::string DirectoryUrl() const { return server_.Url("/dir"); }

 private:
  Result<http::Response> Answer(http::Request& request) {
    TRY(request.ReadBody());
    const std::string url = server_.Url();
    http::Response response = http::ContentResponse("application/json", "{}");
    response.headers.Set("Replay-Nonce", "n");
    const std::string& path = request.Path();
    if (path == "/dir") {
      response.body = fmt::format(
          R"({{"newNonce":"{0}/nonce","newAccount":"{0}/account","newOrder":"{0}/order"}})", url);
    } else if (path == "/account") {
      response.headers.Set("Location", url + "/account/1");
    } else if (path == "/order") {
      response.body = fmt::format(
          R"({{"status":"pending","authorizations":["{0}/authz"],"finalize":"{0}/finalize"}})",
          url);
      response.headers.Set("Location", url + "/order/1");
    } else if (path == "/authz") {
      response.body = R"({"identifier":{"type":"dns","value":"hub.example"},"status":"valid"})";
    } else if (path == "/finalize") {
      response.body = fmt::format(R"({{"status":"valid","certificate":"{}/cert"}})", url);
    } else if (path == "/cert") {
      response = http::ContentResponse("application/pem-certificate-chain", foreign_.certificate);
    }
    return response;
  }

  const net::KeyPair foreign_ =
      net::MakeTestCertificate({.name = "hub.example", .alternative_names = "DNS:hub.example"});
  http::TestServer server_{[this](http::Request& request) { return Answer(request); }};
};

struct Fixture {
  installation::TestInstallation installation;
  TemporaryFolder data = MUST(TemporaryFolder::Create("acme-"));
  SettingsRecord record{data.Path(), "tandemfox", [](std::string_view) { return Status(); }};

  Fixture() {
    record.Load().Ignore();
    MUST(MakeFolders(CoordCertDir()));
  }
  AcmeCertificates Certificates(const std::string& directory, AcmeSettings settings = {}) {
    settings.directory_url = directory;
    settings.attempts = 3;
    settings.retry_wait = std::chrono::milliseconds(1);
    return AcmeCertificates(settings, record);
  }
};

TEST(AcmeRenewalTest, RenewsOnlyWithinTheLimitAndRetriesOnlyABusyAuthority) {
  for (const auto& [status, orders] : {std::pair{503, 3}, std::pair{500, 1}}) {
    Fixture fixture;
    BusyAuthority authority(status);
    AcmeCertificates certificates = fixture.Certificates(authority.DirectoryUrl());
    HttpsRegistry registry;
    // Nothing stored, nothing renewed.
    certificates.RunRenewal(Context(), registry);
    EXPECT_EQ(authority.Orders(), 0);

    const Time expiry = Time::Now() + hours(23);
    ASSERT_OK(fixture.record.SetCoordCertInfo("hub.example", expiry));
    const AcmeCertificates::Renewal early =
        certificates.UpdateACMECertificatesIf(Context(), expiry - hours(1));
    EXPECT_FALSE(early.renewed);
    EXPECT_TRUE(early.status);
    EXPECT_EQ(authority.Orders(), 0);

    certificates.RunRenewal(Context(), registry);
    EXPECT_EQ(authority.Orders(), orders) << status;
    // A failed renewal keeps what was stored, for the next day.
    EXPECT_EQ(fixture.record.Fields().acme_expiry->Unix(), expiry.Unix());
    // The account key was made once, as PKCS #1 for the owner alone.
    const std::string key_file = JoinPath(CoordCertDir(), "acme.key");
    EXPECT_EQ(MUST(Stat(key_file)).mode & 0777, 0600);
    EXPECT_THAT(MUST(ReadFile(key_file)), testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----"));
  }
}

TEST(AcmeRenewalTest, AnAccountKeyOfAnotherKindFailsTheRun) {
  Fixture fixture;
  BusyAuthority authority(503);
  AcmeCertificates certificates = fixture.Certificates(authority.DirectoryUrl());
  const std::string key_file = JoinPath(CoordCertDir(), "acme.key");
  const crypto::PrivateKey key = MUST(crypto::PrivateKey::GenerateEcP256());
  // PKCS #8 is taken as it is.
  ASSERT_OK(WriteFile(key_file, MUST(key.Pkcs8Pem())));
  EXPECT_THAT(ErrorText(certificates.DoInstallACMECertificates(Context(), "hub.example")),
              HasSubstr("Failed to request certificate: failed to create order"));
  ASSERT_OK(
      WriteFile(key_file, "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n"));
  EXPECT_EQ(ErrorText(certificates.DoInstallACMECertificates(Context(), "hub.example")),
            "Failed to create ACME client: unsupported key type: EC PRIVATE KEY");
  EXPECT_EQ(authority.Orders(), 1);
}

TEST(AcmeRenewalTest, AnAuthorityThatStallsHoldsNoRunAndNoTurnForEver) {
  using std::chrono::milliseconds;
  Fixture fixture;
  // It answers only when its client has left.
  std::atomic<int> asked = 0;
  const http::TestServer stalling([&asked](http::Request& request) -> Result<http::Response> {
    ++asked;
    request.GetContext().Wait();
    return http::EmptyResponse();
  });
  const std::string directory = stalling.Url("/dir");
  for (const AcmeSettings& settings :
       {AcmeSettings{.request_timeout = milliseconds(100)},
        AcmeSettings{.request_timeout = Duration(0), .run_deadline = milliseconds(100)}}) {
    AcmeCertificates certificates = fixture.Certificates(directory, settings);
    EXPECT_TRUE(
        certificates.DoInstallACMECertificates(Context(), "hub.example").Is(kErrDeadlineExceeded));
  }

  // A run that waits its turn behind one that stalls gives up when its caller leaves.
  AcmeCertificates certificates = fixture.Certificates(
      directory,
      {.request_timeout = std::chrono::minutes(1), .run_deadline = std::chrono::minutes(1)});
  const CancelableContext first = Context().WithCancel();
  const int before = asked;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context&) {
    EXPECT_TRUE(certificates.DoInstallACMECertificates(first, "hub.example").Is(kErrCanceled));
  }));
  while (asked == before) std::this_thread::sleep_for(milliseconds(5));
  const Result<Time> second = certificates.DoInstallACMECertificates(
      Context().WithTimeout(milliseconds(200)), "hub.example");
  EXPECT_THAT(ErrorText(second), HasSubstr("waited for another ACME run"));
  EXPECT_TRUE(second.Is(kErrDeadlineExceeded));
  first.Cancel();
}

// Every writer of the server pair, which the HTTPS listener must load at the next start: given a
// pair that would not load, each fails, says why, and leaves the pair and the record as they were.
TEST(ServerPairWritersTest, APairThatWouldNotLoadReplacesNothing) {
  Fixture fixture;
  LyingAuthority authority;
  AcmeCertificates certificates = fixture.Certificates(authority.DirectoryUrl());
  const net::KeyPair installed = net::MakeTestCertificate();
  const net::KeyPair other = net::MakeTestCertificate();
  ASSERT_OK(SaveServerPair(installed.certificate, installed.key));
  const Time expiry = Time::Now() + hours(1);
  ASSERT_OK(fixture.record.SetCoordCertInfo("hub.example", expiry));

  const struct {
    std::string_view writer;
    std::function<Status()> write;
  } writers[] = {
      {"upload",
       [&] {
         StringReader certificate(installed.certificate);
         StringReader key(other.key);
         return InstallCoordinatorCertFiles(certificate, "c.crt", key, "c.key");
       }},
      {"issued pair", [&] { return SaveServerPair(installed.certificate, other.key); }},
      {"ACME issue",
       [&] { return certificates.InstallACMECertificates(Context(), "hub.example"); }},
      {"ACME renewal",
       [&] { return certificates.UpdateACMECertificatesIf(Context(), expiry + hours(1)).status; }},
  };
  for (const auto& [writer, write] : writers) {
    const Status status = write();
    EXPECT_TRUE(status.Is(kErrUnusablePair)) << writer << ": " << ErrorText(status);
    EXPECT_THAT(ErrorText(status), HasSubstr("private key does not match public key")) << writer;
    EXPECT_EQ(MUST(ReadFile(CoordinatorCertFile())), installed.certificate) << writer;
    EXPECT_EQ(MUST(ReadFile(CoordinatorKeyFile())), installed.key) << writer;
    EXPECT_EQ(fixture.record.Fields().acme_expiry->Unix(), expiry.Unix()) << writer;
  }
}

TEST(AcmeRenewalTest, TheTimeLiesInTheEveningAndOnlyABusyAuthorityIsAskedAgain) {
  std::set<std::string> times;
  for (int64_t second = 0; second < 2000; ++second) {
    const std::string time = UpdateACMECertificatesTime(Time::FromUnix(second));
    ASSERT_GE(time, "18:00");
    ASSERT_LE(time, "19:59");
    times.insert(time);
  }
  EXPECT_GT(times.size(), 100u);
  EXPECT_TRUE(times.contains("18:00") || times.contains("19:59"));

  const struct {
    std::string_view message;
    bool retry;
  } cases[] = {{"x: Response code of 503 from POST u: t: Service busy; retry later", true},
               {"Response code of 503 from POST u: t: down", false},
               {"Response code of 500: Service busy; retry later", false}};
  for (const auto& [message, retry] : cases) {
    EXPECT_EQ(UpdateACMECertificatesNeedsRetry(message), retry) << message;
  }
}

}  // namespace
}  // namespace velmor::admin
