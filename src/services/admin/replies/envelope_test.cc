#include "services/admin/replies/envelope.h"

#include "net/http/server_testing.h"
#include "services/admin/replies/gates.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

struct Login {
  std::string user_name;
  static constexpr auto kFields = Fields(Field("userName", &Login::user_name));
};

std::string WithoutDate(std::string body) {
  const size_t at = body.find("\"date\":\"");
  if (at != std::string::npos) body.erase(at, body.find('"', at + 8) + 2 - at);
  return body;
}

TEST(EnvelopeTest, PagesCountAsClientsExpectAndStayInRange) {
  const PageInfo page = MakePageInfo(2, 10, 20);
  EXPECT_EQ(page.total_page, 3);
  EXPECT_EQ(page.total_number, 20);
  EXPECT_EQ(PageClause(page), " LIMIT 10 OFFSET 10");
  EXPECT_EQ(MakePageInfo(1, 10, 0).total_page, 1);
  EXPECT_EQ(PageClause(MakePageInfo(int64_t{1} << 62, 4, 3)),
            " LIMIT 4 OFFSET 9223372036854775807");
}

TEST(EnvelopeTest, WritesBothShapes) {
  const http::Response envelope = Envelope::Failure(404, kMessageNotFound).Put();
  EXPECT_EQ(envelope.status, 200);
  EXPECT_EQ(envelope.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(WithoutDate(envelope.body), R"({"code":404,"message":"not found","response":null})");

  const http::Response direct = Envelope::Failure(404, kMessageNotFound).PutDirect();
  EXPECT_EQ(direct.status, 404);
  EXPECT_EQ(direct.body, "\"not found\"");
  // The cause goes to the log only.
  const http::Response bare = BareReply(500, kMessageInternal, Errorf("exit status 3"));
  EXPECT_EQ(bare.status, 500);
  EXPECT_EQ(bare.body, "\"internal server error\"");

  EXPECT_EQ(
      Envelope::Failure(500, kMessageInternal, std::string("database is not ready")).Message(),
      "database is not ready");
  EXPECT_EQ(Envelope::Failure(400, kMessageBadRequest, Error("EOF")).Message(),
            "invalid request parameters, EOF");
  EXPECT_EQ(Envelope(200, "<&>", Value("a")).Describe(std::string("cause")), "cause");
  EXPECT_EQ(WithoutDate(Envelope(200, "<&>").Put().body),
            R"({"code":200,"message":"\u003c\u0026\u003e","response":null})");

  const PageInfo page{.page = 1, .total_page = 2, .total_number = 3, .per = 2};
  EXPECT_EQ(WithoutDate(Envelope::Paged(page, Value(List{})).Put().body),
            R"({"code":200,"message":"success","pageInfo":{"page":1,"totalPage":2,)"
            R"("totalNumber":3,"per":2},"response":[],"totalNumber":3})");
}

TEST(EnvelopeTest, DatesCarryMillisecondsAndTheOffset) {
  EXPECT_EQ(EnvelopeDate(MUST(ParseRfc3339("2024-05-01T09:30:15.123+09:00"))),
            "2024-05-01T09:30:15.123+0900");
  EXPECT_EQ(EnvelopeDate(MUST(ParseRfc3339("2024-05-01T09:30:15Z"))), "2024-05-01T09:30:15.000Z");
}

TEST(EnvelopeTest, ABodyThatDoesNotDecodeKeepsTheStatus400) {
  const http::Handler handler = http::Wrap(KeepBadBodyStatus(), [](http::Request& request) {
    const Result<Login> login = BindJson<Login>(request);
    if (!login) return Envelope::Failure(400, kMessageBadRequest, login.error()).Put();
    return Envelope(200, kMessageSuccess, Value(login->user_name)).Put();
  });
  const http::TestReply bad = http::Call(handler, "POST", "/api/login", "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find(R"("code":400,)"), std::string::npos) << bad.body;
  EXPECT_NE(bad.body.find("invalid request parameters, "), std::string::npos) << bad.body;
  EXPECT_EQ(http::Call(handler, "POST", "/api/login", R"({"userName":"a"})").status, 200);
}

TEST(GatesTest, RefuseStrangersAndNonAdministratorsInEitherForm) {
  std::optional<SignedInUser> signed_in;
  const Access access{
      .authenticated_user = [&signed_in](http::Request&, std::optional<SessionKind>) {
        return signed_in;
      }};
  const auto gated = [&access](auto gate) {
    return http::Call(
        [&access, gate](http::Request& request) -> Result<http::Response> {
          AccessGate caller = gate(access, request);
          if (!caller) return std::move(caller.refusal);
          return Envelope(200, caller.user->username).Put();
        },
        "GET", "/api/x");
  };
  const auto envelope = [](const http::TestReply& reply) {
    return std::pair(reply.status, WithoutDate(reply.body));
  };

  EXPECT_EQ(
      envelope(gated(RequireAuthenticated)),
      std::pair(200, std::string(R"({"code":401,"message":"Not logged in","response":null})")));
  EXPECT_EQ(envelope(gated(RequireAdminDirect)), std::pair(401, std::string(R"("Not logged in")")));
  signed_in = SignedInUser{.username = "kim", .role = "normal"};
  EXPECT_EQ(envelope(gated(RequireAuthenticated)),
            std::pair(200, std::string(R"({"code":200,"message":"kim","response":null})")));
  EXPECT_EQ(
      envelope(gated(RequireAdmin)),
      std::pair(200,
                std::string(R"({"code":403,"message":"operation not allowed","response":null})")));
  EXPECT_EQ(envelope(gated(RequireAdminDirect)),
            std::pair(403, std::string(R"("operation not allowed")")));
  signed_in->role = "admin";
  EXPECT_EQ(gated(RequireAdminDirect).status, 200);
}

}  // namespace
}  // namespace velmor::admin
