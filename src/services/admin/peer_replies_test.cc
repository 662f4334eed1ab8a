// Every peer that the service calls, and what it does with a reply that has no end, one that
// trickles, and a redirect to another host or to plain HTTP: each call fails, stops reading at its
// bound, and asks nobody else.

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/readings/store.h"
#include "services/admin/certificates/acme_certificates.h"
#include "services/admin/cloud/cloud_account.h"
#include "services/admin/federation/main_coordinator.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/managers/control_manager.h"
#include "services/admin/managers/http_client_factory.h"
#include "services/admin/models/model_routes.h"
#include "services/admin/push/sensor_push.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using std::chrono::milliseconds;

enum class Misdeed { kEndless, kTrickle, kRedirectAway, kRedirectToPlain };

// A peer that answers every request with its misdeed, and counts what it sent.
class BadPeer {
 public:
  explicit BadPeer(Misdeed misdeed)
      : misdeed_(misdeed),
        server_([this](http::Request& request) { return Answer(request); },
                http::TestServer::kTls) {}

  std::string Url() const { return server_.Url(); }
  std::string Address() const { return server_.Address(); }
  uint64_t Sent() const { return sent_; }
  int Elsewhere() const { return elsewhere_asked_; }

 private:
  Result<http::Response> Answer(http::Request& request) {
    request.ReadBody().Ignore();
    switch (misdeed_) {
      case Misdeed::kEndless:
        return http::StreamResponse("application/json", [this](http::BodyWriter& body) -> Status {
          const std::string piece(1 << 16, ' ');
          while (true) {
            TRY(body.Write(piece));
            sent_ += piece.size();
          }
        });
      case Misdeed::kTrickle:
        return http::StreamResponse(
            "application/json", [context = request.GetContext()](http::BodyWriter& body) -> Status {
              while (true) {
                TRY(body.Write(" "));
                TRY(body.Flush());
                TRY(context.Sleep(milliseconds(20)));
              }
            });
      case Misdeed::kRedirectAway:
        return Moved(elsewhere_.Url("/"));
      case Misdeed::kRedirectToPlain:
        return Moved(plain_.Url("/"));
    }
    return http::EmptyResponse();
  }

  static http::Response Moved(const std::string& location) {
    http::Response response = http::EmptyResponse(http::kTemporaryRedirect);
    response.headers.Set("Location", location);
    return response;
  }

  http::Response Count(http::Request&) {
    ++elsewhere_asked_;
    return http::ContentResponse("application/json", R"({"code":200})");
  }

  const Misdeed misdeed_;
  std::atomic<uint64_t> sent_ = 0;
  std::atomic<int> elsewhere_asked_ = 0;
  // Its certificate names 127.0.0.1 too; it differs by its port.
  http::TestServer elsewhere_{[this](http::Request& request) { return Count(request); },
                              http::TestServer::kTls};
  http::TestServer plain_{[this](http::Request& request) { return Count(request); }};
  http::TestServer server_;
};

// What the test gives every client in place of the service's bounds, which take longer.
http::ClientOptions TestBounds() {
  return {.loopback_certificate = http::TestServer::Identity().certificate,
          .reply_limit = 1 << 20,
          .minimum_rate = {.bytes = 1000, .window = milliseconds(200)}};
}

template <typename T>
Status Outcome(const Result<T>& result) {
  if (result) return {};
  return result.error();
}

struct PeerCall {
  std::string_view peer;
  std::function<Status(const BadPeer& bad)> call;
};

TEST(PeerRepliesTest, EveryPeerIsBoundedInSizeAndRateAndKeptOnItsOwnHost) {
  const installation::TestInstallation installation;
  const TemporaryFolder data = MUST(TemporaryFolder::Create("peers-"));
  SettingsRecord record{data.Path(), "tandemfox", [](std::string_view) { return Status(); }};
  record.Load().Ignore();
  ASSERT_OK(MakeFolders(CoordCertDir()));
  const ServiceLoginRequest hub_login = [] {
    return Result<LoginRequest>(LoginRequest{.user_name = "hub-7", .password = "p"});
  };

  const PeerCall calls[] = {
      {"main coordinator, login",
       [&](const BadPeer& bad) {
         MainCoordinatorClient client({.trust = TestBounds(), .timeout = Duration(0)}, hub_login);
         return Outcome(client.LoginMainCoordinator({}, bad.Address()));
       }},
      {"main coordinator, model list",
       [&](const BadPeer& bad) {
         MainCoordinatorClient client({.trust = TestBounds(), .timeout = Duration(0)}, hub_login);
         return Outcome(client.ListMainCoordLocalModelFiles({}, bad.Address(), false));
       }},
      {"main coordinator, token",
       [&](const BadPeer& bad) {
         MainCoordinatorClient client({.trust = TestBounds(), .timeout = Duration(0)}, hub_login);
         return client.MainHubIntrospectToken({}, bad.Address(), "token");
       }},
      {"main coordinator, forwarded request",
       [&](const BadPeer& bad) {
         MainCoordinatorClient client({.trust = TestBounds(), .timeout = Duration(0)}, hub_login);
         Status outcome;
         http::Call(
             [&](http::Request& request) -> Result<http::Response> {
               outcome = Outcome(client.ListMainCoordModelFiles(request, bad.Address(), "kim"));
               return http::EmptyResponse();
             },
             "POST", "/api/listModels", "{}");
         return outcome;
       }},
      {"cloud account service",
       [](const BadPeer& bad) {
         CloudAccountClient client({.production = bad.Url(), .timeout = Duration(0)}, TestBounds());
         client.Remember({.user = "ann@cloud", .password = "p", .version = "6"});
         return Outcome(client.ListVelmorComModels({}, "hub", true));
       }},
      {"control manager",
       [](const BadPeer& bad) {
         const ControlManagerClient client(
             http::Client(MUST(GetHTTPClientOptions({}, TestBounds()))),
             std::string(TrimSuffix(bad.Url(), "/")));
         return Outcome(client.CallLoomixAPI({}, "GET", "/api/loomixinfo/base"));
       }},
      // Its limit of size is the room on the disk; here one that the test reaches soon.
      {"model download",
       [&](const BadPeer& bad) -> Status {
         TaskGroup tasks;
         const auto download = TRY(http::FileDownload::Start(
             tasks, MUST(ModelDownloadClient(TestBounds())), bad.Url() + "/model/people.zip",
             data.Path(), {.max_size = kPeerReplyLimit}));
         download->Wait();
         return download->Outcome();
       }},
      // The hub's push of its readings, as the service makes it; its labels would go the same way.
      {"coordinator, push of readings",
       [&](const BadPeer& bad) -> Status {
         const std::string store = JoinPath(data.Path(), "sensordata.db");
         const readings::Reading reading{
             {"a", "l", "k", "v", "p"}, Time::Now(), "d", readings::DataType::kString, "21"};
         TRY(TRY(readings::Store::Open(store)).Insert(reading));
         TRY(WriteFile(
             JoinPath(data.Path(), "wcm.config"),
             fmt::format(R"({{"ServerId":"hub-7","Coordinator":{{"Host":"{}"}}}})", bad.Url())));
         SensorPush push({.record_file = JoinPath(data.Path(), "sensorpushexec.json"),
                          .reading_store = store,
                          .identifier_map = JoinPath(data.Path(), "idmap.json"),
                          .label_document = JoinPath(data.Path(), "idmapLayout.json"),
                          .control_settings = JoinPath(data.Path(), "wcm.config"),
                          .control_layout = [](const Context&) -> Result<std::string> {
                            return std::string("[]");
                          },
                          .peer = TRY(GetHTTPClientOptions({}, TestBounds()))});
         return push.Run({});
       }},
      // Its own settings bound each request's time; the reply limit is the service's.
      {"ACME authority",
       [&](const BadPeer& bad) {
         AcmeCertificates certificates({.directory_url = bad.Url() + "/dir",
                                        .trusted_roots = http::TestServer::Identity().certificate,
                                        .request_timeout = milliseconds(500)},
                                       record);
         return Outcome(certificates.DoInstallACMECertificates({}, "hub.example"));
       }},
  };
  for (const PeerCall& call : calls) {
    for (const Misdeed misdeed : {Misdeed::kEndless, Misdeed::kTrickle, Misdeed::kRedirectAway,
                                  Misdeed::kRedirectToPlain}) {
      const BadPeer bad(misdeed);
      const Status status = call.call(bad);
      EXPECT_FALSE(status) << call.peer << " " << static_cast<int>(misdeed);
      EXPECT_EQ(bad.Elsewhere(), 0) << call.peer << " " << static_cast<int>(misdeed);
      // The service's own limit is 16 MiB; what the sockets hold on the way comes on top. The
      // ACME run asks twice for the directory, to look up its account and then to register one.
      const uint64_t replies = call.peer == "ACME authority" ? 2 : 1;
      EXPECT_LT(bad.Sent(), replies * kPeerReplyLimit + (16 << 20)) << call.peer;
      if (misdeed == Misdeed::kEndless && call.peer != "ACME authority") {
        // Some peers' errors keep only the text of their cause. A forwarded answer is looked at
        // first, and blanks are no envelope.
        EXPECT_TRUE(status.error().Is(kErrTooLarge) ||
                    ErrorText(status).find("too large") != std::string::npos ||
                    (call.peer == "main coordinator, forwarded request" &&
                     ErrorText(status).find("no envelope") != std::string::npos))
            << call.peer << ": " << ErrorText(status);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::admin
