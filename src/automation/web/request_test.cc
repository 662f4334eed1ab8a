#include "automation/web/request.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <deque>
#include <mutex>

#include "base/text.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::web {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The server answers with the statuses of a script, then with 200, and notes each request as
// "<authorization>|<body>".
class RequestTest : public testing::Test {
 protected:
  Result<http::Response> Serve(http::Request& request) {
    const std::lock_guard lock(mutex_);
    seen_.push_back(
        fmt::format("{}|{}", request.headers.Get("Authorization"), TRY(request.ReadBody())));
    http::Response response = http::TextResponse("reply");
    if (!script_.empty()) {
      response.status = script_.front();
      script_.pop_front();
    }
    if (response.status == http::kUnauthorized && request.Path() != "/mute") {
      response.headers.Set("WWW-Authenticate", "Basic realm=\"hub\"");
    }
    return response;
  }

  Result<http::Reply> Run(std::deque<int> script) {
    std::unique_lock lock(mutex_);
    script_ = std::move(script);
    seen_.clear();
    lock.unlock();
    return Fetch({}, request_);
  }

  std::vector<std::string> Seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  std::deque<int> script_;
  std::vector<std::string> seen_;
  http::TestServer server_{[this](http::Request& request) { return Serve(request); }};
  Request request_{.method = "POST", .url = server_.Url("/"), .retry_delay = 1ms, .timeout = 60s};
};

TEST(RequestHeadersTest, SettingAHeaderReplacesItInAnyLetterCase) {
  Request request;
  request.AddHeader("Content-Type", "text/plain");
  request.AddHeader("Accept", "a/b");
  request.SetHeader("content-type", "a/b");
  EXPECT_THAT(request.headers,
              ElementsAre(testing::Pair("Accept", "a/b"), testing::Pair("content-type", "a/b")));
}

TEST_F(RequestTest, RetriesPassingFailuresOnly) {
  std::vector<std::string> told;
  request_.retries = 2;
  request_.on_retry = [&](const Result<http::ReplyHead>& attempt, int left) {
    told.push_back(fmt::format("{} {}", attempt ? attempt->StatusText() : "failure", left));
  };
  EXPECT_EQ(MUST(Run({408, 429, 503})).status, 503);
  EXPECT_EQ(MUST(Run({404})).status, 404);
  request_.url = "http://127.0.0.1:1/";
  EXPECT_THAT(ErrorText(Run({})), EndsWith("connection refused"));
  EXPECT_THAT(told, ElementsAre("408 Request Timeout 2", "429 Too Many Requests 1", "failure 2",
                                "failure 1"));
}

TEST_F(RequestTest, OneLimitCoversThePauses) {
  request_.retries = 1;
  request_.retry_delay = 1h;
  request_.timeout = 100ms;
  EXPECT_TRUE(Run({503}).Is(kErrDeadlineExceeded));
}

TEST_F(RequestTest, RepetitionsCarryTheWholeBodyAndTheAuthorization) {
  request_.body =
      http::RequestBody::Reopenable([] { return std::make_unique<StringReader>("data"); });
  request_.login = {"a", "b"};
  request_.retries = 1;
  EXPECT_EQ(MUST(Run({500, 401, 500})).status, 200);
  EXPECT_THAT(Seen(), ElementsAre("|data", "|data", "Basic YTpi|data", "Basic YTpi|data"));
}

TEST_F(RequestTest, AStreamThatCannotBeReopenedIsSentOnce) {
  request_.login = {"a", "b"};
  request_.retries = 1;
  for (const int status : {503, 401}) {
    request_.body = http::RequestBody::Once(std::make_unique<StringReader>("data"));
    EXPECT_EQ(MUST(Run({status})).status, status);
    EXPECT_THAT(Seen(), ElementsAre("|data"));
  }
}

TEST_F(RequestTest, AnswersAChallengeOnlyWithALoginThatWaitsForOne) {
  EXPECT_EQ(MUST(Run({401})).status, 401);

  request_.login = {"a", "b", /*preemptive=*/true};
  EXPECT_EQ(MUST(Run({401})).status, 401);
  EXPECT_THAT(Seen(), ElementsAre("Basic YTpi|"));

  request_.bearer_token = "token";
  ASSERT_OK(Run({}));
  EXPECT_THAT(Seen(), ElementsAre("Bearer token|"));

  request_.login.preemptive = false;
  request_.url = server_.Url("/mute");
  EXPECT_EQ(ErrorText(Run({401})), "no WWW-Authenticate header");
}

TEST_F(RequestTest, RefusesMalformedRequestsBeforeSending) {
  const struct {
    Request request;
    std::string error;
  } cases[] = {
      {{.method = "A B", .url = request_.url}, "failed to create request: invalid method"},
      {{.url = "http://host/%zz"}, "failed to create request: parse"},
      {{.url = request_.url, .headers = {{"A", "1\r\nB: 2"}}},
       "failed to create request: invalid header"},
      {{.url = request_.url, .fixed_proxy = {.url = "http://proxy:port"}}, "parse "},
  };
  for (const auto& [request, error] : cases)
    EXPECT_THAT(ErrorText(Fetch({}, request)), StartsWith(error));
  EXPECT_THAT(Seen(), ElementsAre());
}

// An upload address that a service hands out is as good as a password.
TEST_F(RequestTest, KeepsSecretAddressesOutOfErrors) {
  const std::string closed = "http://127.0.0.1:1/upload/s3cr3t";
  for (const std::string& url : {closed, closed + "%zz"}) {
    Request request{.method = "PUT", .url = url, .timeout = 10s};
    EXPECT_THAT(ErrorText(Fetch({}, request)), HasSubstr("s3cr3t")) << url;
    request.secret_url = true;
    const std::string error = ErrorText(Fetch({}, request));
    EXPECT_THAT(error, Not(HasSubstr("s3cr3t"))) << error;
  }
}

TEST_F(RequestTest, DumpsWithoutCredentialsAndWithoutUsingUpTheBodies) {
  std::vector<std::string> dumps;
  request_.request_dump = {[&](std::string_view bytes) {
                             dumps.push_back(ReplaceAll(bytes, server_.Address(), "server"));
                             return Status();
                           },
                           /*with_body=*/true};
  request_.reply_dump = request_.request_dump;
  request_.headers = {
      {"x-a", "1"}, {"x-a", "2"}, {"proxy-authorization", "secret"}, {"cookie", "s=secret"}};
  request_.bearer_token = "secret";
  request_.body = http::RequestBody::Once(std::make_unique<StringReader>("data"));

  EXPECT_EQ(MUST(Run({})).body, "reply");
  EXPECT_THAT(Seen(), ElementsAre("Bearer secret|data"));
  ASSERT_EQ(dumps.size(), 2);
  EXPECT_EQ(
      dumps[0],
      "POST / HTTP/1.1\r\nHost: server\r\nCookie: ********\r\nProxy-Authorization: ********\r\n"
      "X-A: 1\r\nX-A: 2\r\nAuthorization: Bearer ********\r\nTransfer-Encoding: "
      "chunked\r\n\r\n4\r\ndata\r\n0\r\n\r\n");
  EXPECT_THAT(dumps[1], AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), EndsWith("\r\n\r\nreply")));

  request_.body = {};
  request_.reply_dump.write = [](std::string_view) -> Status { return Error("disk full"); };
  EXPECT_EQ(ErrorText(Run({})), "failed to dump response: disk full");
}

TEST_F(RequestTest, SharesConnectionsButNotBetweenKindsOfTrust) {
  const http::TestServer server(
      [](http::Request& request) { return http::TextResponse(request.client->ToString()); },
      http::TestServer::kTls);
  const Request trusting{.url = server.Url(), .trust = Trust::kAnybody};
  EXPECT_EQ(MUST(Fetch({}, trusting)).body, MUST(Fetch({}, trusting)).body);
  EXPECT_THAT(ErrorText(Fetch({}, {.url = server.Url()})), HasSubstr("certificate"));
}

}  // namespace
}  // namespace velmor::web
