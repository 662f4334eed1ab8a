/*
 * Turns entered credentials into a client's login callback and, where certificates are given, its
 * TLS context. UseCredentials takes one of two paths: a cloud login signs a token at each call of
 * the callback, a plain one returns the same name and password every time. Keys and certificates
 * are parsed here, so a bad one fails the setup and not a later login.
 */
#include "net/mqtt/credentials.h"

#include <algorithm>

#include "base/crypto/pem.h"
#include "base/crypto/private_key.h"
#include "value/json.h"

namespace velmor::mqtt {
namespace {

Status UseCloudLogin(ClientOptions& options, const Credentials& credentials,
                     std::chrono::seconds lifetime) {
  const Result<crypto::PrivateKey> key = crypto::PrivateKey::Parse(credentials.private_key);
  if (!key || key->GetType() == crypto::PrivateKey::Type::kOther) {
    return Error("private key is not rsa and ecdsa");
  }

  // The clock is captured now and read by the trial call below, so it must be set in the options
  // beforehand.
  options.login = [key = *key, audience = credentials.password, lifetime,
                   clock = options.clock]() -> Result<Login> {
    const int64_t now = clock->Now().Unix();
    // Times are in Unix seconds: at 1000 with a lifetime of 3600, the token expires at 4600.
    const Value claims = Object{{"aud", audience}, {"iat", now}, {"exp", now + lifetime.count()}};
    std::string token = TRY(key.SignJwt(TRY(json::Encode(claims))), "failed to generate JWT");
    // The user name must not be empty, or the session would leave out the password, and with it
    // the token.
    return Login{"unused", std::move(token)};
  };

  // A key that cannot sign is a fault of the settings, not one to try again.
  TRY(options.login());
  return {};
}

// TLS passes over what it cannot read, and would present the next certificate in its place.
Status CheckFirstCertificate(std::string_view pem) {
  const std::vector<crypto::PemBlock> blocks = crypto::DecodePem(pem);
  const auto first = std::ranges::find(blocks, "CERTIFICATE", &crypto::PemBlock::type);
  // A text without any certificate block passes here and is left to ForClient.
  if (first == blocks.end() || net::CountCertificates(crypto::EncodePem(*first)) == 1) return {};
  return Error("x509: malformed certificate");
}

Result<net::TlsContext> MakeTls(const Credentials& credentials) {
  net::TlsClientOptions tls{.roots = credentials.root_ca};
  if (!credentials.certificate.empty()) {
    TRY(CheckFirstCertificate(credentials.certificate), "failed to parse cert");
    tls.identity = {credentials.certificate, credentials.private_key.empty()
                                                 ? credentials.certificate
                                                 : credentials.private_key};
  }
  return TRY(net::TlsContext::ForClient(tls), "failed to make cert and key");
}

}  // namespace

Status UseCredentials(ClientOptions& options, const Credentials& credentials,
                      std::chrono::seconds token_lifetime) {
  if (credentials.IsCloudLogin()) return UseCloudLogin(options, credentials, token_lifetime);

  options.login = [login = Login{credentials.username, credentials.password}] { return login; };
  // Roots that are present but empty still count, and replace the default trust.
  if (credentials.root_ca || !credentials.certificate.empty()) {
    options.tls = TRY(MakeTls(credentials));
  }
  return {};
}

}  // namespace velmor::mqtt
