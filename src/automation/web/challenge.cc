/*
 * Turns the text of a challenge into a scheme with parameters, and those, with a login, into the
 * value of an authorization header. ParseChallenge only splits the text and does not judge the
 * scheme; AnswerChallenge picks the method by the scheme, and AnswerDigest checks that the
 * parameters it needs are there. The caller supplies the client nonce or takes a new id, and a
 * fixed one makes the Digest answer repeatable.
 */
#include "automation/web/challenge.h"

#include <fmt/format.h>

#include "base/text.h"
#include "net/http/digest.h"

namespace velmor::web {
namespace {

constexpr ErrorKind kErrInvalidChallenge{"invalid WWW-Authenticate header"};

// Strips one pair of quotes. The size check keeps a lone quote from counting as both the opening
// and the closing one.
std::string_view StripQuotes(std::string_view value) {
  const bool quoted = value.size() >= 2 && value.starts_with('"') && value.ends_with('"');
  return quoted ? value.substr(1, value.size() - 2) : value;
}

Result<crypto::Hash> FindHash(std::string_view algorithm) {
  if (EqualsIgnoreCase(algorithm, "md5")) return crypto::Hash::kMd5;
  if (EqualsIgnoreCase(algorithm, "sha1")) return crypto::Hash::kSha1;
  if (EqualsIgnoreCase(algorithm, "sha256")) return crypto::Hash::kSha256;
  return Errorf("unknown hash algorithm: {}", algorithm);
}

Result<std::string> AnswerDigest(const Challenge& challenge, const Login& login,
                                 std::string_view method, std::string_view target,
                                 std::string_view client_nonce) {
  const auto& parameters = challenge.parameters;
  // Checked up front, because at() below throws for a missing key.
  for (const std::string_view required : {"realm", "nonce", "qop"}) {
    if (!parameters.contains(required)) return kErrInvalidChallenge;
  }
  const std::string& realm = parameters.at("realm");
  const std::string& nonce = parameters.at("nonce");
  const std::string& quality = parameters.at("qop");
  if (quality != "auth") return Errorf("unsupport digest authentication qop: {}", Quote(quality));

  // The text is kept beside the hash because the answer repeats it as the server spelled it.
  const std::string algorithm =
      parameters.contains("algorithm") ? parameters.at("algorithm") : "MD5";
  const crypto::Hash hash = TRY(FindHash(algorithm));
  // A server's nonce is used for one request only.
  const std::string nonce_count = http::FormatNonceCount(1);
  const std::string response = http::DigestResponse({.hash = hash,
                                                     .username = login.username,
                                                     .realm = realm,
                                                     .password = login.password,
                                                     .method = method,
                                                     .uri = target,
                                                     .nonce = nonce,
                                                     .qop = quality,
                                                     .client_nonce = client_nonce});
  // The hash above takes the plain name; only the copy written into the header is made fit for
  // quotes.
  const std::string username = TRY(http::QuoteDigestValue(login.username));

  std::string answer = fmt::format(
      R"(Digest username="{}", realm="{}", nonce="{}", uri="{}", algorithm={}, qop={}, nc={}, )"
      R"(cnonce="{}", response="{}")",
      username, realm, nonce, target, algorithm, quality, nonce_count, client_nonce, response);
  // Sent back unchanged, and only if the server gave one.
  if (parameters.contains("opaque")) {
    answer += fmt::format(R"(, opaque="{}")", parameters.at("opaque"));
  }
  return answer;
}

}  // namespace

Result<Challenge> ParseChallenge(std::string_view header) {
  const Halves scheme = Cut(TrimLeft(header, " "), " ");
  // A space must follow the scheme, so a bare "Basic" is refused although Basic needs no
  // parameters.
  if (!scheme.found) return kErrInvalidChallenge;

  Challenge challenge{.scheme = std::string(scheme.before)};
  // Each turn uses up one parameter. From `realm="a", nonce=n` the first turn stores realm as a
  // and leaves ` nonce=n`, whose leading space the next turn trims. A key that comes twice keeps
  // its last value, and leftover text without "=" is ignored.
  for (std::string_view rest = scheme.after; Contains(rest, '=');) {
    const Halves key = Cut(TrimLeft(rest, " "), "=");
    const Halves value = Cut(key.after, ",");
    challenge.parameters[std::string(key.before)] = StripQuotes(value.before);
    rest = value.after;
  }
  return challenge;
}

Result<std::string> AnswerChallenge(const Challenge& challenge, const Login& login,
                                    std::string_view method, std::string_view target,
                                    std::string_view client_nonce) {
  if (challenge.scheme == "Basic") return http::BasicAuthorization(login.username, login.password);
  if (challenge.scheme == "Digest") {
    return AnswerDigest(challenge, login, method, target, client_nonce);
  }
  return kErrInvalidChallenge;
}

}  // namespace velmor::web
