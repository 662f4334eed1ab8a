#include "automation/triggers/requests/transport.h"

#include <gmock/gmock.h>

#include <map>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "platform/bus/broker.h"
#include "platform/bus/client.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/paths.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::triggers {
namespace {

using testing::StartsWith;

class TransportTest : public testing::Test {
 protected:
  installation::TestInstallation installation_;
  log::CapturedLog log_;
};

TEST_F(TransportTest, HttpsTakesItsServersInTurnWhateverTheyAnswer) {
  const http::TestServer good([](http::Request&) { return http::EmptyResponse(); },
                              http::TestServer::kTls);
  const http::TestServer echo(
      [](http::Request& request) {
        return http::TextResponse(
            fmt::format("{} {} {} {}", request.method, request.Target(),
                        request.headers.Get("Content-Type"), MUST(request.ReadBody())),
            http::kInternalServerError);
      },
      http::TestServer::kTls);
  const std::string by_name = fmt::format("https://localhost:{}", echo.Port());
  const Exchange transport = MUST(HttpsTransport(log_.GetLogger(), {good.Url("/"), by_name}, 0s));

  for (const uint64_t number : {0, 2}) {
    EXPECT_OK(transport(Context(), {number, "a", "{}"}));
    EXPECT_EQ(ErrorText(transport(Context(), {number + 1, "b", "{}"})),
              "error response 500 Internal Server Error: GET /action application/json {}");
  }
  EXPECT_THAT(log_.Lines(), testing::Each(R"(INFO action executed: "a")"));
}

TEST_F(TransportTest, HttpsTakesAnOutputOfAnySizeAndKeepsOnlyAnError) {
  // Beyond the bound of a reply that the client keeps.
  const std::string large((17 << 20) + 1, 'x');
  const http::TestServer server(
      [&](http::Request& request) {
        return http::TextResponse(
            large, MUST(request.ReadBody()) == "fail" ? http::kInternalServerError : http::kOk);
      },
      http::TestServer::kTls);
  const Exchange transport = MUST(HttpsTransport(log_.GetLogger(), {server.Url()}, 0s));

  EXPECT_OK(transport(Context(), {0, "a", "{}"}));
  const std::string error = ErrorText(transport(Context(), {1, "a", "fail"}));
  EXPECT_THAT(error, StartsWith("error response 500 Internal Server Error: xxx"));
  EXPECT_LT(error.size(), 100u << 10);
}

TEST_F(TransportTest, HttpsNeedsAServerAndGivesUpOnOneThatIsSilent) {
  EXPECT_EQ(ErrorText(HttpsTransport({}, {}, 0s)), "no action servers");

  const http::TestServer silent([](http::Request& request) {
    request.GetContext().Wait();
    return http::EmptyResponse();
  });
  const Exchange transport = MUST(HttpsTransport({}, {silent.Url()}, 20ms));
  EXPECT_THAT(ErrorText(transport(Context(), {0, "a", "{}"})), StartsWith("failed to do: "));
}

TEST_F(TransportTest, TheBusReportsAnErrorReply) {
  ASSERT_OK(MakeFolders(installation::Path("/var/run/velmor")));
  bus::Broker broker;
  ASSERT_OK(broker.Listen());
  bus::Client client({});
  ASSERT_OK(client.Handle(Context(), "/doverin/action",
                          [](const Context&, bus::Message& request, bus::ReplyWriter&) -> Status {
                            const std::string body = TRY(ReadAll(request.body));
                            return body == "good" ? Status() : Error(body);
                          }));

  const std::vector<EncodedRequest> requests = {{0, "a", "bad"}, {1, "a", "good"}};
  std::map<size_t, std::string> outcomes;
  BusTransport(client)(Context(), requests, [&](size_t position, Status outcome) {
    outcomes[position] = outcome ? "done" : ErrorText(outcome);
  });
  EXPECT_THAT(outcomes, testing::ElementsAre(std::pair(0, "failed to do: error response: bad"),
                                             std::pair(1, "done")));
}

}  // namespace
}  // namespace velmor::triggers
