#include "services/apps/action_call/action_call.h"

#include <gmock/gmock.h>

#include <mutex>

#include "base/file.h"
#include "net/http/server.h"
#include "net/http/server_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

// An action manager on a unix socket that records each request and answers with `reply`.
class ActionRecorder {
 public:
  ActionRecorder()
      : server_([this](http::Request& request) -> Result<http::Response> {
          const std::lock_guard lock(mutex_);
          method_ = request.method;
          body_ = TRY(request.ReadBody());
          return http::ContentResponse("application/json", reply_, status_);
        }) {
    EXPECT_OK(server_.Serve(MUST(net::Listener::Unix(folder_.Path("action.sock")))));
  }

  void Answer(std::string reply, int status = http::kOk) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    status_ = status;
  }

  Value Received() {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(method_, "GET");
    return MUST(json::Parse(body_));
  }

  ActionCaller Caller(int64_t max_body_size = 16) const {
    return ActionCaller({.host = "localhost", .port = folder_.Path("action.sock")}, max_body_size);
  }

 private:
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::mutex mutex_;
  std::string method_, body_;
  std::string reply_ = R"({"success": true, "out": {"Payload": "done"}})";
  int status_ = http::kOk;
  http::Server server_;
};

class ActionCallTest : public testing::Test {
 protected:
  http::TestReply Call(http::TestRequest request, const ActionCall& call = {"act", {}},
                       int64_t max_body_size = 16) {
    const ActionCaller caller = recorder_.Caller(max_body_size);
    const http::Handler handler = [&](http::Request& incoming) -> Result<http::Response> {
      return caller.Call(incoming, {{"id", {.path = "42"}}}, call, log::Logger());
    };
    return http::Call(handler, std::move(request));
  }

  ActionRecorder recorder_;
};

TEST_F(ActionCallTest, TheRequestIsDescribedInTwelveKeys) {
  const http::TestReply reply = Call({.method = "POST",
                                      .target = "/hello/42?x=1&x=2",
                                      .body = "a,b",
                                      .headers = {{"Host", "hub:29443"},
                                                  {"content-type", "text/csv"},
                                                  {"X-Many", "1"},
                                                  {"x-many", "2"},
                                                  {"Content-Length", "3"}}},
                                     {"act", MUST(json::Parse(R"({"k": 1})"))});
  EXPECT_EQ(reply.status, http::kOk);
  EXPECT_EQ(reply.body, "done");
  EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");

  const Value sent = recorder_.Received();
  EXPECT_EQ(sent["action"], Value("act"));
  EXPECT_EQ(sent["tp"], MUST(json::Parse(R"({"k": 1})")));
  EXPECT_EQ(sent["in"]["Payload"], Value("a,b"));
  EXPECT_EQ(sent["tv"]["Vars"], MUST(json::Parse(R"({"id": "42"})")));
  const Value& request = sent["tv"]["Request"];
  EXPECT_EQ(request.Members().size(), 12);
  EXPECT_EQ(request["Method"], Value("POST"));
  EXPECT_EQ(request["URL"], Value("/hello/42?x=1&x=2"));
  EXPECT_EQ(request["RequestURI"], Value("/hello/42?x=1&x=2"));
  EXPECT_EQ(request["Proto"], Value("HTTP/1.1"));
  EXPECT_EQ(request["Host"], Value("hub:29443"));
  EXPECT_EQ(request["ContentLength"], Value(3.0));
  EXPECT_EQ(request["Header"], MUST(json::Parse(R"({"Content-Type": ["text/csv"],
      "X-Many": ["1", "2"], "Content-Length": ["3"]})")));
  EXPECT_EQ(request["Form"], MUST(json::Parse(R"({"x": ["1", "2"]})")));
  EXPECT_EQ(request["PostForm"], MUST(json::Parse("{}")));
}

TEST_F(ActionCallTest, PayloadsFollowTheMediaType) {
  const struct {
    std::string content_type, body;
    std::string_view payload;  // As JSON.
  } cases[] = {
      {"", "", R"("")"},
      {"application/json", "12", "12"},
      {"Application/JSON; charset=utf-8", R"({"a": [1]})", R"({"a": [1]})"},
      {"text/plain", "hi", R"("hi")"},
      {"image/png", "\x89PNG", R"("iVBORw==")"},
      {"application/x-www-form-urlencoded", "a=1&b=2", R"("")"},
  };
  for (const auto& [content_type, body, payload] : cases) {
    http::Headers headers;
    if (!content_type.empty()) headers.Set("Content-Type", content_type);
    headers.Set("Content-Length", std::to_string(body.size()));
    EXPECT_EQ(Call({.method = "POST", .body = body, .headers = headers}).status, http::kOk);
    const Value sent = recorder_.Received();
    EXPECT_EQ(sent["in"]["Payload"], MUST(json::Parse(payload))) << content_type;
    EXPECT_TRUE(sent["tp"].IsNull());
  }
  EXPECT_EQ(recorder_.Received()["tv"]["Request"]["PostForm"],
            MUST(json::Parse(R"({"a": ["1"], "b": ["2"]})")));
}

TEST_F(ActionCallTest, MultipartFieldsPassAndFilesAreDropped) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nfield\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.bin\"\r\n\r\n" +
      std::string(100, 'x') + "\r\n--b--\r\n";
  EXPECT_EQ(Call({.method = "POST",
                  .body = body,
                  .headers = {{"Content-Type", "multipart/form-data; boundary=b"},
                              {"Transfer-Encoding", "chunked"}}})
                .status,
            http::kOk);
  const Value sent = recorder_.Received();
  EXPECT_EQ(sent["tv"]["Request"]["PostForm"], MUST(json::Parse(R"({"f": ["field"]})")));
  EXPECT_EQ(sent["tv"]["Request"]["ContentLength"], Value(-1.0));
  EXPECT_EQ(sent["in"]["Payload"], Value(""));
}

TEST_F(ActionCallTest, BadRequestsNeverReachTheActionManager) {
  const struct {
    std::string content_type, body;
    int status;
  } cases[] = {
      {"text/plain", std::string(17, 'x'), http::kInternalServerError},
      {"text/plain;;", "x", http::kBadRequest},
      {"application/json", "{", http::kBadRequest},
  };
  recorder_.Answer("never");
  for (const auto& [content_type, body, status] : cases) {
    const http::TestReply reply =
        Call({.method = "PUT",
              .body = body,
              .headers = {{"Content-Type", content_type},
                          {"Content-Length", std::to_string(body.size())}}});
    EXPECT_EQ(reply.status, status) << content_type;
    EXPECT_EQ(reply.body, fmt::format("{}\n", http::ReasonPhrase(status)));
  }
}

TEST_F(ActionCallTest, TheOutputBecomesTheAnswer) {
  const struct {
    std::string reply;
    int reply_status;
    int status;
    std::string content_type, body;
  } cases[] = {
      {R"({"out": {"Status": 204}})", 200, 204, "", ""},
      {R"({"out": {"Payload": 3.5}})", 200, 200, "text/plain", "3.5"},
      {R"({"out": {"Payload": 1e21, "Status": "201"}})", 200, 201, "text/plain",
       "1000000000000000000000"},
      {R"({"out": {"Payload": {"a": "<&>"}, "Status": 42}})", 200, 200, "application/json",
       R"({"a":"<&>"})"},
      {R"({"out": {"Payload": true, "Status": 700}})", 200, 200, "text/plain", "true"},
      {R"({"out": {"Payload": "x", "Status": 101, "ContentType": "text/csv"}})", 200, 200,
       "text/csv", "x"},
      {R"({"out": {"Payload": "x", "ContentType": "text/html\r\nSet-Cookie: a=b"}})", 200, 200,
       "text/plain; charset=utf-8", "x"},
      {R"({"out": null})", 200, 500, "text/plain; charset=utf-8", "Internal Server Error\n"},
      {R"({"success": false, "err": "no such action"})", 400, 500, "text/plain; charset=utf-8",
       "Internal Server Error\n"},
      {"[]", 200, 500, "text/plain; charset=utf-8", "Internal Server Error\n"},
      // Only the keys in the action manager's own letter case count; the last of a key stands.
      {R"({"out": {"Payload": "x"}, "OUT": 5, "Out": null})", 200, 200, "text/plain; charset=utf-8",
       "x"},
      {R"({"Out": {"Payload": "x"}})", 200, 500, "text/plain; charset=utf-8",
       "Internal Server Error\n"},
      {R"({"out": {"Payload": "x"}, "out": {"Payload": "y"}})", 200, 200,
       "text/plain; charset=utf-8", "y"},
      {R"({"out": [1], "err": 3})", 200, 500, "text/plain; charset=utf-8",
       "Internal Server Error\n"},
  };
  for (const auto& [reply, reply_status, status, content_type, body] : cases) {
    recorder_.Answer(reply, reply_status);
    const http::TestReply answer = Call({});
    EXPECT_EQ(answer.status, status) << reply;
    EXPECT_EQ(answer.headers.Get("Content-Type"), content_type) << reply;
    EXPECT_FALSE(answer.headers.Has("Set-Cookie"));
    EXPECT_EQ(answer.body, body) << reply;
  }
}

TEST(ActionCallerTest, AnActionManagerThatIsNotThereAnswers500) {
  const ActionCaller caller({.host = "localhost", .port = "/nonexistent/action.sock"}, 16);
  const http::Handler handler = [&](http::Request& request) -> Result<http::Response> {
    return caller.Call(request, {}, {"act", {}}, log::Logger());
  };
  EXPECT_EQ(http::Call(handler, "GET", "/").status, http::kInternalServerError);
}

}  // namespace
}  // namespace velmor::apps
