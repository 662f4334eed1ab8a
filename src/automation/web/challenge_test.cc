/*
 * Checks challenges from header text to finished answer, with login, method, target and client
 * nonce fixed so that whole strings can be compared. Answer joins parsing and answering and gives
 * errors as text too, so one comparison covers both outcomes.
 */
#include "automation/web/challenge.h"

#include "support/expect.h"

namespace velmor::web {
namespace {

// The answer, or the error.
std::string Answer(std::string_view header) {
  const Login login{"Mufasa", "Circle Of Life"};
  const Result<std::string> answer = [&]() -> Result<std::string> {
    return AnswerChallenge(TRY(ParseChallenge(header)), login, "GET", "/dir/index.html",
                           "0a4f113b");
  }();
  return answer ? *answer : ErrorText(answer);
}

// The uneven spaces around the scheme and the commas test the trimming, and the "==" in opaque
// shows that only the first "=" parts a key from its value. No algorithm is given, so MD5 must
// appear in the answer.
TEST(ChallengeTest, AnswersTheExampleOfRfc2617) {
  EXPECT_EQ(Answer(R"( Digest realm="testrealm@host.com",  qop="auth", )"
                   R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093",opaque="5ccc==")"),
            R"(Digest username="Mufasa", realm="testrealm@host.com", )"
            R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", algorithm=MD5, )"
            R"(qop=auth, nc=00000001, cnonce="0a4f113b", )"
            R"(response="6629fae49393a05397450978507c4ef1", opaque="5ccc==")");
}

TEST(ChallengeTest, EchoesTheAlgorithmAsItWasWritten) {
  EXPECT_EQ(Answer("Digest realm=r, nonce=n, qop=auth, algorithm=Sha256"),
            R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", )"
            R"(algorithm=Sha256, qop=auth, nc=00000001, cnonce="0a4f113b", response=)"
            R"("6147d0d7a4d4e4381bb18661d5a55a69544a291ccba288ae55d10c8dc37d4da2")");
}

// "Bearer" parses, with a lone quote as its value, and fails only for its scheme. "Realm" fails
// because keys are looked up in exact case.
TEST(ChallengeTest, RefusesWhatItCannotAnswer) {
  const struct {
    std::string_view header, error;
  } cases[] = {
      {"Basic", "invalid WWW-Authenticate header"},
      {"Bearer realm=\"", "invalid WWW-Authenticate header"},
      {"Digest Realm=r, nonce=n, qop=auth", "invalid WWW-Authenticate header"},
      {"Digest realm=r, nonce=n, qop=auth-int",
       "unsupport digest authentication qop: \"auth-int\""},
      {"Digest realm=r, nonce=n, qop=auth, algorithm=SHA-256", "unknown hash algorithm: SHA-256"},
  };
  for (const auto& [header, error] : cases) EXPECT_EQ(Answer(header), error) << header;
}

}  // namespace
}  // namespace velmor::web
