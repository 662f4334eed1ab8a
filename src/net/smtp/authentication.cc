/*
 * Builds the client's side of the SMTP logins. Each function returns a Mechanism with either a
 * first response or an `answer` callback, which copies what it needs and so can outlive the call.
 * Those that would reveal a password or token check the connection first.
 */
#include "net/smtp/authentication.h"

#include <algorithm>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/text.h"

namespace velmor::smtp {
namespace {

constexpr ErrorKind kErrUnencrypted{"unencrypted connection"};
constexpr char kXOAuth2Separator = '\x01';

bool IsLocal(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace

bool ServerInfo::Offers(std::string_view mechanism) const {
  return std::ranges::find(mechanisms, mechanism) != mechanisms.end();
}

Result<Mechanism> PlainMechanism(const ServerInfo& server, const Credentials& credentials) {
  if (!server.encrypted && !IsLocal(server.host)) return kErrUnencrypted;
  // An empty identity comes first, then name and password. The zero bytes are added as characters,
  // since a literal "\0" would add nothing.
  return Mechanism{"PLAIN", '\0' + credentials.username + '\0' + credentials.password};
}

Result<Mechanism> LoginMechanism(const ServerInfo& server, const Credentials& credentials) {
  // The password goes in base64 alone, as in PLAIN.
  if (!server.encrypted && !IsLocal(server.host)) return kErrUnencrypted;
  const auto answer = [credentials](std::string_view challenge) -> Result<std::string> {
    if (EqualsIgnoreCase(challenge, "username:")) return credentials.username;
    if (EqualsIgnoreCase(challenge, "password:")) return credentials.password;
    return Error("unkown fromServer");
  };
  return Mechanism{.name = "LOGIN", .answer = answer};
}

// Needs no encryption check, as only a digest keyed with the password is sent.
Mechanism CramMd5Mechanism(const Credentials& credentials) {
  const auto answer = [credentials](std::string_view challenge) -> Result<std::string> {
    const std::string digest = crypto::Hmac(crypto::Hash::kMd5, credentials.password, challenge);
    return credentials.username + " " + EncodeHex(digest);
  };
  return {.name = "CRAM-MD5", .answer = answer};
}

Result<Mechanism> XOAuth2Mechanism(const ServerInfo& server, std::string_view username,
                                   std::string_view authorization, bool split) {
  // Unlike for PLAIN, a local host is no exception.
  if (!server.encrypted) return kErrUnencrypted;
  const std::string response =
      fmt::format("user={1}{0}auth={2}{0}{0}", kXOAuth2Separator, username, authorization);
  if (!split) return Mechanism{"XOAUTH2", response};
  // The same response answers whatever the challenge says.
  return Mechanism{.name = "XOAUTH2", .answer = [response](std::string_view) { return response; }};
}

}  // namespace velmor::smtp
