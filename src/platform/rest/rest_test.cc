#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/log/log_testing.h"
#include "platform/rest/app_error.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"
#include "platform/rest/service_names.h"
#include "support/expect.h"

namespace velmor {
namespace {

struct Shelf {
  struct Size {
    uint8_t width = 0;
    static constexpr auto kFields = Fields(Field("Width", &Size::width));
  };

  std::string id;
  Size size;
  static constexpr auto kFields = Fields(Field("Id", &Shelf::id), Field("Size", &Shelf::size));
};

http::TestReply Post(http::Handler handler, std::string body = {}) {
  return http::Call(http::Wrap(JsonErrors(), std::move(handler)), "POST", "/", std::move(body));
}

Result<http::Response> Echo(http::Request& request) {
  return JsonResponse(TRY(ReadJson<Shelf>(request)), http::kCreated);
}

TEST(RepliesTest, ReadsTheFirstValueAndAnswersWithEscapedJson) {
  const http::TestReply reply = Post(Echo, R"({"id": "<a>", "Other": 1} rubbish)");
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, "{\"Id\":\"\\u003ca\\u003e\",\"Size\":{\"Width\":0}}\n");
}

TEST(RepliesTest, TellsTheClientWhatIsWrongWithItsBody) {
  const std::pair<std::string, std::string_view> cases[] = {
      {" \n", "has empty body"},
      {R"({"Id": "a")", "body contains badly-formed JSON"},
      {R"({"Id" 1})", "body contains badly-formed JSON (at position 7)"},
      {R"({"Id": 1})", R"(body contains an invalid number value for the "Id" field)"},
      {R"({"Size": {"Width": 256}})",
       R"(body contains an invalid number 256 value for the "Size.Width" field)"},
  };
  for (const auto& [body, message] : cases) {
    const http::TestReply reply = Post(Echo, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(MUST(json::Parse(reply.body)), Value(Object{{"error", message}}));
  }

  // A body past its bound is not a malformed one.
  const http::TestReply large = Post(
      [](http::Request& request) {
        request.SetBodyLimit(8);
        return Echo(request);
      },
      R"({"Id": "long"})");
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(MUST(json::Parse(large.body)), Value(Object{{"error", "request body too large"}}));
}

// A route that reads its body itself and decodes it through the shared layer is held as
// ReadJson holds it: what the body becomes counts among the server's held bodies, a document too
// costly to decode is 413, and what it gives a store is no deeper than a listing can hold.
TEST(RepliesTest, ABodyThatARouteDecodesItselfIsHeldAsDecoded) {
  std::atomic<int> holding = 0;
  const CancelableContext released = Context().WithTimeout(std::chrono::seconds(60));
  const http::Handler hold = [&](http::Request& request) -> Result<http::Response> {
    const std::string body = TRY(request.ReadBody());
    const Value decoded = TRY(DecodeBody<Value>(request, body));
    ++holding;
    released.Wait();
    return http::TextResponse(std::to_string(decoded.Elements().size()));
  };
  // Four thousand texts of one byte each, which cost more decoded than sent: the room holds one
  // such body with what it has become, and the next body, but not what that becomes.
  std::string texts = "[\"a\"";
  for (int count = 1; count < 4000; ++count) texts += ",\"a\"";
  texts += "]";
  size_t decoded_cost = 0;
  ASSERT_OK(json::Parse(texts, {.kept_cost = &decoded_cost}));
  ASSERT_GT(decoded_cost, texts.size() + 100);
  http::TestServer server(
      hold, http::TestServer::kPlain,
      {.max_body_size = 100000, .max_held_bodies = (texts.size() + 1) * 2 + decoded_cost});
  const std::string request = fmt::format(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}", texts.size(), texts);
  http::TestClient first(server);
  first.Send(request);
  ASSERT_TRUE(Eventually([&] { return holding == 1; }));
  http::TestClient second(server);
  second.Send(request);
  EXPECT_EQ(second.Receive().status, http::kServiceUnavailable);
  released.Cancel();
  EXPECT_EQ(first.Receive().body, "4000");

  const auto decode = [](std::string body) {
    return Post([body](http::Request& request) -> Result<http::Response> {
      return JsonResponse(TRY(DecodeBody<Value>(request, body)));
    });
  };
  std::string zeros = "[0";
  while (zeros.size() < (size_t{2} << 20)) zeros += ",0";
  EXPECT_EQ(decode(zeros + "]").status, http::kContentTooLarge);
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  EXPECT_EQ(decode(nested(json::kMaxStoredNesting)).status, http::kOk);
  EXPECT_NE(decode(nested(json::kMaxStoredNesting + 1)).status, http::kOk);
}

// A reply that shows what a body became is counted as it grows: a text that escapes write at six
// times its size is refused for want of room before more of it is written than was counted.
TEST(RepliesTest, AReplyThatGrowsPastItsBodyIsHeldAsItGrows) {
  const std::string body = json::EncodeText(std::string(100000, '<'), /*escape_html=*/false);
  const std::string escaped = MUST(json::Encode(MUST(json::Parse(body))));
  ASSERT_GT(escaped.size(), body.size() * 5);
  const http::Handler show = [](http::Request& request) -> Result<http::Response> {
    const std::string sent = TRY(request.ReadBody());
    const Value decoded = TRY(DecodeBody<Value>(request, sent));
    return http::TextResponse(TRY(EncodeHeld(request, decoded)));
  };
  const auto status_and_body = [&](size_t room, const http::Handler& handler) {
    http::TestServer server(handler, http::TestServer::kPlain,
                            {.max_body_size = 1 << 20, .max_held_bodies = room});
    http::TestClient client(server);
    client.Send(fmt::format("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}",
                            body.size(), body));
    const http::TestReply reply = client.Receive();
    return std::pair(reply.status, reply.body);
  };
  // The body and what it decodes to fit, the reply does not.
  EXPECT_EQ(status_and_body(body.size() * 3, show).first, http::kServiceUnavailable);
  EXPECT_EQ(status_and_body(body.size() * 16, show), std::pair(http::kOk, escaped));

  // A route that answers once it has acted counts the room for its answer first, so that a
  // refusal leaves nothing done.
  int acted = 0;
  const http::Handler act = [&acted](http::Request& request) -> Result<http::Response> {
    const std::string sent = TRY(request.ReadBody());
    const Value decoded = TRY(DecodeBody<Value>(request, sent));
    TRY(HoldEncoded(request, decoded));
    ++acted;
    return http::TextResponse(TRY(json::Encode(decoded)));
  };
  EXPECT_EQ(status_and_body(body.size() * 3, act).first, http::kServiceUnavailable);
  EXPECT_EQ(acted, 0);
  EXPECT_EQ(status_and_body(body.size() * 16, act), std::pair(http::kOk, escaped));
  EXPECT_EQ(acted, 1);
  // A small reply is written whole within a room that holds little more than its body.
  const http::Handler small = [](http::Request& request) -> Result<http::Response> {
    return http::TextResponse(TRY(EncodeHeld(request, Value("<<<"))));
  };
  EXPECT_EQ(http::Call(small, "GET", "/").body, "\"\\u003c\\u003c\\u003c\"");
}

TEST(RepliesTest, AValueThatCannotBeEncodedIsAServerError) {
  const http::TestReply reply = Post([](http::Request&) { return JsonResponse(std::nan("")); });
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(MUST(json::Parse(reply.body))["error"].IsText());
}

TEST(RepliesTest, InternalDetailsGoToTheLogOnly) {
  const log::CapturedLog captured;
  const http::TestReply reply = Post([](http::Request&) -> Result<http::Response> {
    return WithInternalDetails(Error("database error"), "table is locked").Wrap("saving");
  });
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "{\"error\":\"saving: database error\"}\n");
  EXPECT_THAT(captured.Lines(), testing::ElementsAre("ERROR table is locked"));
}

TEST(HealthTest, HasEveryKeyWhetherUpOrDown) {
  EXPECT_EQ(MUST(json::Encode(StatusDown())),
            R"({"ServiceState":"down","ServiceStartTime":null,"ServiceStartTimeUnix":null,)"
            R"("ServiceUptimeString":null,"ServiceUptimeSeconds":null})");

  const auto status = MUST(json::Decode<HealthStatus>(Post(ServeHealth).body));
  EXPECT_EQ(status.state, "up");
  EXPECT_EQ(status.start_time.value().Unix(), status.start_time_unix);
  EXPECT_LE(status.start_time, Time::Now());
  EXPECT_THAT(status.uptime_string.value(), testing::EndsWith("s"));
}

TEST(ServiceNamesTest, EachTranslationNamesEveryService) {
  const Value english = MUST(json::Parse(MUST(Translations("EN_us"))));
  const Value japanese = MUST(json::Parse(MUST(Translations("ja_JP"))));
  EXPECT_EQ(english.Members().size(), 10);
  for (const auto& [key, name] : english.Members()) {
    const std::string id = "svc-" + Split(key, ".")[2];
    EXPECT_EQ(Value(ServiceName(id)), name);
    EXPECT_TRUE(japanese[KeyForServiceName(id)].IsText());
  }
  EXPECT_TRUE(Translations("fr_fr").Is(kErrLocaleNotFound));
}

// Test bodies are built without optimisation, so this stays a frame of its own.
Error FailToOpenTheVault() { return MakeError({.message = "vault locked"}); }

TEST(AppErrorTest, KeepsTheStackOnWhichItWasMade) {
  const Error error = FailToOpenTheVault();
  const AppError* vault = FindAppError(error);
  ASSERT_NE(vault, nullptr);
  const std::vector<Call> calls = vault->StackTrace();
  ASSERT_FALSE(calls.empty());
  EXPECT_LE(calls.size(), kCallStackDepth);
  EXPECT_EQ(calls[0].func, "velmor::(anonymous namespace)::FailToOpenTheVault()");
  EXPECT_EQ(calls[0].package, "velmor::(anonymous namespace)");
  EXPECT_EQ(calls[0].func_name, "FailToOpenTheVault()");
  EXPECT_THAT(calls[0].file, testing::EndsWith("rest_test.cc"));
  EXPECT_GT(calls[0].line, 0);
  // The test that called it comes next, its body being a member of a class that gtest declares.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].package, "velmor::(anonymous namespace)");
  EXPECT_THAT(calls[1].func_name,
              testing::StartsWith("AppErrorTest_KeepsTheStackOnWhichItWasMade"));
  for (const Call& call : calls) EXPECT_FALSE(call.file.empty()) << call.func;
}

TEST(AppErrorTest, MasksMessagesThroughPlainWrappers) {
  const Error locked =
      MakeError({.message = "db locked", .internal = true, .cause = Error("busy")});
  const Error saving = MakeError({.message = "saving", .cause = locked.Wrap("loading")});
  EXPECT_EQ(saving.Text(), "saving: loading: an internal error");
  EXPECT_EQ(MaskedText(saving, kShowEverything), "saving: loading: db locked: busy");

  const Error secret = MakeError({.message = "key 42", .internal = true, .sensitive = true});
  EXPECT_EQ(MakeError({.message = "reading", .cause = secret}).Text(), "reading");
  EXPECT_EQ(MaskedText(secret.Wrap("x"), {.sensitive = false}), "x: an internal error");
}

TEST(AppErrorTest, CodesAndKindsAreFoundAtAnyDepth) {
  const Error inner = MakeError({.code = kCodeNotFound, .cause = Error(kErrCanceled)});
  const Error outer = MakeError({.cause = inner.Wrap("a").Wrap("b")}).Wrap("c");
  EXPECT_TRUE(HasErrorCode(outer, {kCodeUnauthorized, kCodeNotFound}));
  EXPECT_FALSE(HasErrorCode(outer, kCodeAlreadyExists));
  EXPECT_FALSE(HasErrorCode(Error("plain"), kCodeUntyped));
  EXPECT_TRUE(outer.Is(kErrCanceled));
  EXPECT_EQ(FindAppError(outer)->GetTitle(), "An error occurred");
  EXPECT_EQ(AppError{.code = "other"}.GetTitle(), "Error");
}

}  // namespace
}  // namespace velmor
