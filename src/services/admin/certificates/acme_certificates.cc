/*
 * Obtains the server certificate from an ACME authority and renews it when it nears its expiry.
 * Both ways in go through DoInstallACMECertificates, which lets one run at a time into Obtain.
 * Obtain loads or makes the account key, finds or registers the account, has RequestCertificate
 * answer the challenges and check the issued pair, and only then saves that pair. Domain and
 * expiry are recorded after the save, and the renewal later reads them to decide whether it is
 * due. RunRenewal adds retries and tells the HTTPS registry of a new pair.
 */
#include "services/admin/certificates/acme_certificates.h"

#include <random>

#include "base/crypto/pem.h"
#include "base/crypto/private_key.h"
#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/acme/client.h"
#include "net/tls.h"
#include "services/admin/certificates/server_certificate.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/http_client_factory.h"
#include "services/admin/store/key_pairs.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kProductionDirectory = "https://acme-v02.api.letsencrypt.org/directory";
constexpr std::string_view kStagingDirectory =
    "https://acme-staging-v02.api.letsencrypt.org/directory";
constexpr int kCertificateKeyBits = 2048;
constexpr mode_t kChallengeFolderMode = 0755;
constexpr mode_t kPrivateKeyMode = 0600;
// Counted from the first hour. With 18 as that hour, 360 is the largest value that stays within
// the day: minute 359 gives 23:59, and minute 360 would give 24:00.
constexpr int kRenewalMinutes = 120;
constexpr int kRenewalFirstHour = 18;
constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string AccountKeyFile() { return JoinPath(CoordCertDir(), "acme.key"); }
std::string ChallengeFolder() { return JoinPath(CoordCertDir(), "acme-challenge"); }

// A variable that is set but empty counts as not set, and the fallback applies.
std::string Setting(std::string_view variable, std::string_view fallback) {
  std::string value = GetEnvironment(variable);
  return value.empty() ? std::string(fallback) : value;
}

// The account key of the PEM text: PKCS #8 or PKCS #1, of a kind that can sign requests.
Result<crypto::PrivateKey> ParseAccountKey(std::string_view pem) {
  const std::vector<crypto::PemBlock> blocks = crypto::DecodePem(pem);
  if (blocks.empty()) return Error("failed to decode PEM block");
  // Only the first block counts, so a key that follows some other block in the file is reported as
  // an unsupported type.
  const crypto::PemBlock& block = blocks.front();
  if (block.type == "PRIVATE KEY") {
    crypto::PrivateKey key = TRY(crypto::PrivateKey::Parse(crypto::EncodePem(block)),
                                 "failed to parse PKCS8 private key");
    // PKCS #8 can hold keys of many kinds, so this one must prove that it has a signing algorithm.
    // The PKCS #1 branch needs no such test, because that form holds RSA keys only.
    if (!key.JwsAlgorithm()) return Error("parsed key is not a crypto.Signer");
    return key;
  }
  if (block.type == "RSA PRIVATE KEY") {
    return TRY(crypto::PrivateKey::Parse(crypto::EncodePem(block)),
               "failed to parse RSA private key");
  }
  return Errorf("unsupported key type: {}", block.type);
}

// The token names a file of the challenge folder, so it may hold nothing but what RFC 8555 allows.
Status CheckToken(std::string_view token) {
  // The alphabet has neither dot nor slash, so "..", "a/b" and "acme.key" are all refused. An
  // empty token is refused too, as it would name the folder itself.
  if (token.empty() || token.find_first_not_of(kBase64UrlAlphabet) != std::string_view::npos) {
    return Errorf("challenge token {} is not base64url", Quote(token));
  }
  return {};
}

Status WriteFileSecure(const std::string& path, std::string_view content) {
  // The result is dropped so that a first write, with no old file to remove, goes on as well.
  Remove(path).Ignore();
  const std::string folder = FolderName(path);
  if (const Status made = MakeFolders(folder, kChallengeFolderMode); !made) {
    return Errorf("failed to create directory {}: {}", folder, made.error());
  }
  if (const Status written = ReplaceFile(path, content, kPrivateKeyMode); !written) {
    return Errorf("unable to write file {}: {}", path, written.error());
  }
  return {};
}

// Puts the answer to a challenge in place under the token's name. The caller must do this before
// it accepts the challenge, because the authority may fetch the file at any moment after that.
Status HandleHttpChallenge(const acme::Client& client, const acme::Challenge& challenge) {
  TRY(CheckToken(challenge.token));
  const std::string authorization =
      TRY(client.KeyAuthorization(challenge.token), "failed to generate key authorization");
  TRY(MakeFolders(ChallengeFolder(), kChallengeFolderMode), "failed to create challenge directory");
  TRY(WriteFileSecure(JoinPath(ChallengeFolder(), challenge.token), authorization),
      "failed to write challenge file");
  return {};
}

// The chain is PEM with the server's own certificate first, the key is PKCS #8 PEM, and the expiry
// is that of the first certificate.
struct IssuedPair {
  std::string chain;
  std::string key;
  Time expiry;
};

// Takes an order from its authorizations to a checked pair, and writes nothing but challenge
// files. The list must not be empty, since the certificate request names its first domain. The one
// caller passes a single domain, so the order and the request name the same thing.
Result<IssuedPair> RequestCertificate(const Context& context, acme::Client& client,
                                      const std::vector<std::string>& domains) {
  const acme::Order order = TRY(client.NewOrder(context, domains), "failed to create order");
  for (const std::string& url : order.authorizations) {
    const acme::Authorization authorization =
        TRY(client.GetAuthorization(context, url), "failed to get authorization");
    if (authorization.status == "valid") continue;  // Shown already for this account.
    const auto challenge = std::find_if(
        authorization.challenges.begin(), authorization.challenges.end(),
        [](const acme::Challenge& offered) { return offered.type == acme::kChallengeHttp01; });
    // HTTP-01 is the only kind answered here. A domain for which the authority offers only other
    // kinds, as is usual for a wildcard name, ends the run.
    if (challenge == authorization.challenges.end()) {
      return Errorf("no HTTP-01 challenge found for domain {}", authorization.identifier.value);
    }
    TRY(HandleHttpChallenge(client, *challenge));
    TRY(client.Accept(context, *challenge), "failed to accept challenge");
    // An order can be finalized only once its authorizations are valid, so each one is waited for
    // before the loop moves on.
    TRY(client.WaitAuthorization(context, url), "failed to wait for authorization");
    ServiceLog()->Print(
        fmt::format("ACME challenge validated for domain {}\n", authorization.identifier.value));
  }

  // Every issue gets a fresh key, separate from the account key that signs the requests to the
  // authority.
  const crypto::PrivateKey key =
      TRY(crypto::PrivateKey::GenerateRsa(kCertificateKeyBits), "failed to generate CSR key");
  const std::string request =
      TRY(key.CertificateRequest(domains.front(), {domains.front()}), "failed to create CSR");
  // The lambda lets finalizing and fetching fail under one common message.
  const std::vector<std::string> chain = TRY(
      [&]() -> Result<std::vector<std::string>> {
        const acme::Order issued = TRY(client.Finalize(context, order, request));
        return client.FetchCertificate(context, issued.certificate);
      }(),
      "failed to create certificate");
  IssuedPair pair{.key = TRY(key.Pkcs8Pem(), "failed to marshal private key")};
  for (const std::string& certificate : chain) {
    pair.chain += crypto::EncodePem({.type = "CERTIFICATE", .bytes = certificate});
  }
  // An authority may err or lie: a leaf for another key or another name would be served, and would
  // stop HTTPS at every start.
  if (const Status fits = net::CheckKeyPair({pair.chain, pair.key}, domains.front()); !fits) {
    return fits.error()
        .Wrap("the issued certificate does not fit its request")
        .WithKind(kErrUnusablePair);
  }
  pair.expiry = TRY(crypto::CertificateNotAfter(chain.front()));
  return pair;
}

}  // namespace

// Staging needs both conditions, compared exactly. Mode "staging" with USE_ACME_STAGING_SERVER set
// to "TRUE" or "1" still uses the production directory.
AcmeSettings AcmeSettings::FromEnvironment(std::string_view production_mode) {
  AcmeSettings settings{
      .directory_url = Setting("ACME_DIRECTORY_URL", kProductionDirectory),
      .staging_directory_url = Setting("ACME_STAGING_DIRECTORY_URL", kStagingDirectory),
      .use_staging =
          production_mode == "staging" && GetEnvironment("USE_ACME_STAGING_SERVER") == "true",
      .contact_email = GetEnvironment("ACME_CONTACT_EMAIL"),
  };
  if (const std::string roots = GetEnvironment("ACME_TRUSTED_ROOTS"); !roots.empty()) {
    // Without them a private authority is not trusted, which its first run then tells.
    if (Result<std::string> read = ReadFile(roots)) {
      settings.trusted_roots = std::move(*read);
    } else {
      ServiceLog()->Println({"ACME_TRUSTED_ROOTS: ", read.error().Text()});
    }
  }
  return settings;
}

Result<Time> AcmeCertificates::Obtain(const Context& context, std::string_view domain) {
  // The key identifies the account at the authority, so an existing file is kept. Deleting it
  // makes the next run register a new account.
  if (!PathExists(AccountKeyFile())) TRY(GenerateRSA(AccountKeyFile()));
  // The certificate folder lies in the repository, in the hub account's home.
  const std::string account_pem = TRY(ReadFile(AccountKeyFile(), net::kLargestPemFile));
  crypto::PrivateKey account_key =
      TRY(ParseAccountKey(account_pem), "Failed to create ACME client");
  const net::TlsContext tls =
      TRY(net::TlsContext::ForClient({.additional_roots = settings_.trusted_roots}),
          "Failed to create ACME client");
  // Trusting what it was given, the options cannot fail.
  const http::ClientOptions options =
      GetHTTPClientOptions({.timeout = settings_.request_timeout}, {.tls = tls})
          .value_or(http::ClientOptions{.tls = tls});
  acme::Client client(http::Client(options), settings_.DirectoryUrl(), std::move(account_key),
                      {.poll_interval = settings_.poll_interval});

  const acme::Account account = TRY(
      [&]() -> Result<acme::Account> {
        // Any failed look-up leads to a registration, not only an unknown account. Under RFC 8555,
        // registering a key that is already known returns its existing account, so this makes no
        // second one.
        if (Result<acme::Account> found = client.LookUpAccount(context)) return found;
        std::vector<std::string> contacts;
        if (!settings_.contact_email.empty())
          contacts.push_back("mailto:" + settings_.contact_email);
        return TRY(client.Register(context, contacts), "failed to register account");
      }(),
      "Failed to register account");
  ServiceLog()->Print(fmt::format("Account registered successfully: {}\n", account.url));

  const IssuedPair pair = TRY(RequestCertificate(context, client, {std::string(domain)}),
                              "Failed to request certificate");
  ServiceLog()->Print(fmt::format("Certificate will expire at {}\n", pair.expiry));
  // Every earlier failure has returned by now, so a run that fails before this step leaves the
  // server pair untouched.
  TRY(SaveServerPair(pair.chain, pair.key), "Failed to save certificate");
  ServiceLog()->Print("Certificate obtained successfully!");
  return pair.expiry;
}

Result<Time> AcmeCertificates::DoInstallACMECertificates(const Context& context,
                                                         std::string_view domain) {
  // Two runs at once would write the same challenge and certificate files.
  const Semaphore::Permit turn = TRY(turn_.Acquire(context), "waited for another ACME run");
  // The deadline starts only when the turn has come, so time spent waiting for another run does
  // not use it up. The permit is held until this function returns, which covers saving the pair.
  return Obtain(context.WithTimeout(settings_.run_deadline), domain);
}

Status AcmeCertificates::InstallACMECertificates(const Context& context, std::string_view domain) {
  // The new pair is already saved when the record is written. An error from the record therefore
  // does not mean that the old certificate is still in place.
  const Time expiry = TRY(DoInstallACMECertificates(context, domain));
  return record_.SetCoordCertInfo(domain, expiry);
}

AcmeCertificates::Renewal AcmeCertificates::UpdateACMECertificatesIf(const Context& context,
                                                                     const Time& limit) {
  const SettingsFields fields = record_.Fields();
  // The tests for presence come first because the later ones read the values. An expiry equal to
  // the limit is not yet due, and the empty result below counts as success with nothing renewed.
  if (!fields.acme_domain || fields.acme_domain->empty() || !fields.acme_expiry ||
      fields.acme_expiry->IsZero() || !(*fields.acme_expiry < limit)) {
    return {};
  }
  const Result<Time> expiry = DoInstallACMECertificates(context, *fields.acme_domain);
  if (!expiry) return {.renewed = true, .status = expiry.error()};
  return {.renewed = true, .status = record_.SetCoordCertInfo(*fields.acme_domain, *expiry)};
}

void AcmeCertificates::RunRenewal(const Context& context, HttpsRegistry& registry) {
  // Taken once, so all attempts judge by the same limit however long the retries last. With the
  // default window of 83700 seconds, or 23 hours 15 minutes, a run at 18:30 renews what expires
  // before 17:45 the next day.
  const Time limit = Time::Now() + settings_.renewal_window;
  std::string message;
  for (int attempt = 0; attempt < settings_.attempts; ++attempt) {
    if (attempt > 0)
      ServiceLog()->Print(fmt::format("retry to update ACME Certificate ({})", attempt));
    const Renewal renewal = UpdateACMECertificatesIf(context, limit);
    // A certificate that is not due also arrives here as a success, and the job then ends without
    // touching the listener or the log.
    if (renewal.status) {
      if (renewal.renewed) {
        registry.ShutdownHttpsServer(true);
        ServiceLog()->Print("succesfully update ACME Certificate");
      }
      return;
    }
    message = renewal.status.error().Text();
    if (!UpdateACMECertificatesNeedsRetry(message)) break;
    // The wait follows every busy attempt, the last one included. With six attempts and 300
    // seconds, an authority that stays busy costs 30 minutes of waiting before the failure is
    // logged.
    if (!context.Sleep(settings_.retry_wait)) break;
  }
  ServiceLog()->Print("fail to update ACME Certificate, " + message);
}

std::string UpdateACMECertificatesTime(const Time& now) {
  std::mt19937_64 generator(static_cast<uint64_t>(now.Unix()));
  // Both bounds are inclusive, hence the minus one. Minute 75 gives 18 + 1 and a remainder of 15,
  // so "19:15". The same second gives the same time within one build, but the standard leaves the
  // distribution's method open, so another library may draw differently.
  const int minute = std::uniform_int_distribution<int>(0, kRenewalMinutes - 1)(generator);
  return fmt::format("{:02d}:{:02d}", kRenewalFirstHour + minute / 60, minute % 60);
}

bool UpdateACMECertificatesNeedsRetry(std::string_view message) {
  // Both phrases must occur, so a 503 for another reason is not retried. They may stand anywhere
  // in the text, which lets prefixes be added to the error, but rewording the phrases themselves
  // would end the retries.
  return Contains(message, "Response code of 503") &&
         Contains(message, "Service busy; retry later");
}

}  // namespace velmor::admin
