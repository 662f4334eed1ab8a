/*
 * Tests how challenges are parsed and answered, first on fixed text and then over real requests to
 * a local server. The server tests record what each request carried, so they can tell the bare
 * first send from the retry with credentials. Handlers run beside the test's own code, so what
 * they record is guarded by a mutex or is atomic.
 */
#include "net/http/client/authentication.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

#include "base/text.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Answers a request without "Authorization" with 401 and the challenges it was made with, and any
// other with 200 and the "Authorization" it carried.
class ChallengingServer {
 public:
  explicit ChallengingServer(std::vector<std::string> challenges)
      : server_([this, challenges](Request& request) -> Result<Response> {
          TRY(request.ReadBody());
          const std::lock_guard lock(mutex_);
          // A request without the header is recorded as an empty string, so the list has one entry
          // for each request whose body could be read.
          authorizations_.emplace_back(request.headers.Get("Authorization"));
          // Without challenges even a request with credentials gets 401.
          if (!request.headers.Has("Authorization") || challenges.empty()) {
            Response response{.status = kUnauthorized, .body = "who are you?"};
            for (const std::string& challenge : challenges) {
              response.headers.Add("WWW-Authenticate", challenge);
            }
            return response;
          }
          return Response{.body = std::string(request.headers.Get("Authorization"))};
        }) {}

  std::string Url(std::string_view target) const { return server_.Url(target); }

  std::vector<std::string> Authorizations() const {
    const std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
  // Declared last, so that it is destroyed first: its handler uses the mutex and the list above.
  TestServer server_;
};

// The body of the answer, or the error.
std::string Send(const ChallengingServer& server, std::string username = "Mufasa") {
  const Transport transport(std::move(username), "Circle of Life",
                            ClientTransport::Of(Client({.timeout = 10s})));
  Result<StreamedReply> reply = transport.RoundTrip({}, {.url = server.Url("/dir/index.html?x=1")});
  if (!reply) return reply.error().Text();
  // Collecting the body lets one string show both the status and what the server echoed.
  return fmt::format("{} {}", reply->status, MUST(std::move(*reply).Collect()).body);
}

TEST(AuthenticationTest, AnswersTheWorkedExamplesOfRfc7616) {
  const Challenge md5{.scheme = "Digest",
                      .realm = "http-auth@example.org",
                      .nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                      .opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS",
                      .qop = "auth"};
  // The MD5 challenge names no algorithm and relies on the default of Challenge.
  Challenge sha256 = md5;
  sha256.algorithm = "SHA-256";
  // The client nonce is given, since one drawn at random would change the response each time.
  const auto answer = [](const Challenge& challenge) {
    return MUST(AnswerDigest(challenge, "Mufasa", "Circle of Life", "GET", "/dir/index.html",
                             "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"));
  };
  EXPECT_EQ(answer(md5),
            R"(Digest username="Mufasa", realm="http-auth@example.org", )"
            R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", uri="/dir/index.html", )"
            R"(response="8ca523f5e9506fed4657c9700eebdbec", algorithm="MD5", )"
            R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS", qop=auth, nc=00000001, )"
            R"(cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ")");
  EXPECT_THAT(answer(sha256),
              HasSubstr("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856"
                        "cb6c1\", algorithm=\"SHA-256\""));
}

TEST(AuthenticationTest, DigestWithoutQopTakesTheOlderForm) {
  // Without a qop no client nonce is drawn, so the answer is the same on every run, and it carries
  // no qop, nc or cnonce.
  const Challenge challenge{.scheme = "Digest",
                            .realm = "testrealm@host.com",
                            .nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093"};
  // RFC 2069's example, with the response of its errata.
  EXPECT_EQ(MUST(AnswerDigest(challenge, "Mufasa", "CircleOfLife", "GET", "/dir/index.html")),
            R"(Digest username="Mufasa", realm="testrealm@host.com", )"
            R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", )"
            R"(response="1949323746fe6a43ef61f9606e7febea", algorithm="MD5")");
}

TEST(AuthenticationTest, EscapesTheUserNameAndRefusesLineBreaks) {
  const Challenge challenge{.scheme = "Digest", .realm = "r", .nonce = "n"};
  EXPECT_THAT(MUST(AnswerDigest(challenge, R"(a"b\c)", "p", "GET", "/")),
              StartsWith(R"(Digest username="a\"b\\c", )"));
  // A line break would end the header line early, so the name is refused rather than escaped.
  EXPECT_FALSE(AnswerDigest(challenge, "a\r\nX-Evil: 1", "p", "GET", "/"));
}

TEST(AuthenticationTest, ChoosesTheQualityOfProtection) {
  // Options are matched with their blanks: "auth-int, auth" splits into "auth-int" and " auth",
  // neither of which equals "auth", so the first is taken. A lone option is taken whatever it is.
  const struct {
    std::string_view header;
    std::string_view qop;
    bool answerable;
  } cases[] = {
      {R"(Digest realm="r", nonce="n", qop="auth,,auth-int")", "auth", true},
      {R"(Digest realm="r", nonce="n", qop="auth-int")", "auth-int", false},
      {R"(Digest realm="r", nonce="n", qop="auth-int, auth")", "auth-int", false},
      {R"(Digest realm="r", nonce="n", qop=auth)", "auth", true},
      {R"(Digest realm="r", nonce="n")", "", true},
      {R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)", "", false},
  };
  for (const auto& [header, qop, answerable] : cases) {
    const Challenge challenge = MUST(Challenge::Parse(header));
    EXPECT_EQ(challenge.qop, qop) << header;
    // Parsing accepts qualities and algorithms that cannot be answered; only AnswerDigest()
    // refuses them.
    EXPECT_EQ(AnswerDigest(challenge, "u", "p", "GET", "/").has_value(), answerable) << header;
  }
}

TEST(AuthenticationTest, ParsesSeveralSchemesAndStopsAtAStrangeCharacter) {
  // "Digest" is taken for a scheme because another token follows it directly, whereas "realm" is
  // followed by "=". The semicolon belongs to no entry and ends the reading, so "z" is lost but
  // "Nonce" before it is kept.
  const auto schemes = Directives::Parse(
      R"(Basic realm="simple", Digest realm="x\"y", nonce=abc, qop="auth", Nonce="N"; z=1)");
  ASSERT_EQ(schemes.size(), 2u);
  EXPECT_EQ(schemes.at("basic").params.at("realm"), "simple");
  const auto& digest = schemes.at("digest").params;
  EXPECT_EQ(digest.at("realm"), R"(x\"y)");
  EXPECT_EQ(digest.at("nonce"), "abc");
  EXPECT_EQ(digest.at("Nonce"), "N");
  EXPECT_FALSE(digest.contains("z"));

  // Names are read in lower case only, and schemes only in their own spelling.
  EXPECT_EQ(MUST(Challenge::Parse(R"(Digest Nonce="N", realm=r)")).nonce, "");
  EXPECT_FALSE(Challenge::Parse("digest realm=r"));
  // Equals signs at the very end of the text stay part of the token instead of starting a
  // parameter.
  EXPECT_EQ(Directives::Parse("Bearer abc==").at("bearer").tokens,
            std::vector<std::string>{"abc=="});
}

TEST(AuthenticationTest, SendsOnceWhenNoCredentialsAreAsked) {
  const ChallengingServer server({});
  // A 401 without challenges is the answer itself.
  EXPECT_EQ(Send(server), "401 who are you?");
  // A single empty entry means one request, sent without credentials.
  EXPECT_EQ(server.Authorizations(), std::vector<std::string>{""});
}

TEST(AuthenticationTest, PrefersDigestOverBasic) {
  // Basic comes first here, so the order of the headers does not decide: the search stops at the
  // first Digest challenge and otherwise keeps the latest Basic one.
  const ChallengingServer server({R"(Basic realm="b")", R"(Digest realm="d", nonce="n1")"});
  const std::string answer = Send(server);
  EXPECT_THAT(answer, StartsWith(R"(200 Digest username="Mufasa", realm="d", nonce="n1", )"
                                 R"(uri="/dir/index.html?x=1", response=")"));
  // The first send goes out bare even though the transport holds credentials from the start.
  ASSERT_EQ(server.Authorizations().size(), 2u);
  EXPECT_EQ(server.Authorizations()[0], "");
}

TEST(AuthenticationTest, AnswersTheLastBasicChallenge) {
  const ChallengingServer server({R"(Basic realm="a")", R"(Basic realm="b")"});
  // A Basic answer is built from the user name and password alone, so the realm leaves no trace in
  // it.
  EXPECT_EQ(Send(server), "200 Basic TXVmYXNhOkNpcmNsZSBvZiBMaWZl");
}

TEST(AuthenticationTest, FailsOnChallengesItCannotAnswer) {
  // Neither value parses: schemes are matched in their exact spelling, and "Bearer" is not one the
  // transport answers. With no challenge left, the request is not sent again.
  EXPECT_EQ(Send(ChallengingServer({"digest realm=r", "Bearer x"})), "challenge is bad");
  // This challenge does parse and is chosen; the failure comes from computing its answer.
  EXPECT_EQ(Send(ChallengingServer({R"(Digest realm="r", nonce="n", qop="auth-int")"})),
            "alg not implemented");
  const Transport nowhere("u", "p", nullptr);
  // The missing inner transport is noticed before anything is sent, so nothing needs to listen at
  // this address.
  EXPECT_EQ(ErrorText(nowhere.RoundTrip({}, {.url = "http://127.0.0.1:1/"})), "transport is nil");
}

TEST(AuthenticationTest, SendsTheUrlsCredentialsOnlyToAChallengeAndDigestsTheRequestLine) {
  // Declared before the server, like the list and the flag, because the handler refers to them
  // until the server is gone.
  std::mutex mutex;
  std::vector<std::string> seen;  // Each request's target and "Authorization".
  std::atomic<bool> challenges = true;
  TestServer server([&](Request& request) -> Result<Response> {
    const std::lock_guard lock(mutex);
    seen.push_back(request.Target() + " " + std::string(request.headers.Get("Authorization")));
    if (challenges && !request.headers.Has("Authorization")) {
      Response response{.status = kUnauthorized};
      response.headers.Set("WWW-Authenticate", R"(Digest realm="cam", nonce="n1", qop="auth")");
      return response;
    }
    return Response{};
  });
  const std::string url =
      fmt::format("http://admin:pw@{}/snap?name=a%20b&y=c d", server.Url("").substr(7));
  // An empty user name lets the URL's credentials be used; a name given here would take their
  // place.
  const Transport transport("", "", ClientTransport::Of(Client({.timeout = 10s})));
  EXPECT_EQ(MUST(transport.RoundTrip({}, {.url = url})).status, kOk);
  {
    // The lock ends with this block: the handler takes the same mutex, so holding it during the
    // next request would leave that request waiting.
    const std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    // The blank at the end shows that no "Authorization" came. The raw blank in the query goes out
    // as "%20", while the one already escaped is not escaped twice.
    EXPECT_EQ(seen[0], "/snap?name=a%20b&y=c%20d ");
    // The digest names the very target of the request line, escapes included.
    EXPECT_THAT(seen[1], HasSubstr(R"(Digest username="admin", realm="cam", nonce="n1", )"
                                   R"(uri="/snap?name=a%20b&y=c%20d", )"));
    seen.clear();
  }

  // A server that never challenges never sees them.
  challenges = false;
  EXPECT_EQ(MUST(transport.RoundTrip({}, {.url = url})).status, kOk);
  const std::lock_guard lock(mutex);
  // One entry without credentials: they were neither sent as Basic nor left in the target.
  EXPECT_EQ(seen, std::vector<std::string>{"/snap?name=a%20b&y=c%20d "});
}

TEST(AuthenticationTest, SendsABodyThatCannotBeReopenedTwice) {
  std::atomic<int> bodies = 0;
  TestServer server([&bodies](Request& request) -> Result<Response> {
    // Counts only bodies that arrive whole, so an empty body on the retry would leave the count at
    // one.
    if (TRY(request.ReadBody()) == "payload") ++bodies;
    if (!request.headers.Has("Authorization")) {
      Response response{.status = kUnauthorized};
      response.headers.Set("WWW-Authenticate", R"(Basic realm="r")");
      return response;
    }
    return Response{};
  });
  const Transport transport("u", "p", ClientTransport::Of(Client({.timeout = 10s})));
  // The body can be opened only once, so the transport reads it into memory before the first send
  // and both sends use that copy.
  const StreamedReply reply = MUST(transport.RoundTrip(
      {}, {.method = "POST",
           .url = server.Url("/"),
           .body = RequestBody::Once(std::make_unique<StringReader>("payload"))}));
  EXPECT_EQ(reply.status, kOk);
  // One for the request answered with 401 and one for the retry.
  EXPECT_EQ(bodies, 2);
}

}  // namespace
}  // namespace velmor::http
