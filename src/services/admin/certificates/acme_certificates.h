// The service's server certificate from an ACME authority: the first issue, which an administrator
// asks for with the domain, and the daily renewal of that domain's certificate shortly before it
// expires. Control of the domain is shown by HTTP-01 challenges, whose files the plain listener
// serves from "acme-challenge" of the certificate folder. The issued chain and its new key replace
// the server pair; the account key "acme.key" is made once and kept.

#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "base/time.h"
#include "services/admin/store/settings_record.h"
#include "services/admin/web/https_registry.h"

namespace velmor::admin {

// Settings of the installation.
struct AcmeSettings {
  std::string directory_url;  // ACME_DIRECTORY_URL, else the public authority's production one.
  // ACME_STAGING_DIRECTORY_URL, else the public authority's staging one: taken instead when
  // PRODUCTION_MODE is "staging" and USE_ACME_STAGING_SERVER is "true".
  std::string staging_directory_url;
  bool use_staging = false;
  std::string contact_email;  // ACME_CONTACT_EMAIL; none is sent when it is empty.
  std::string trusted_roots;  // PEM of ACME_TRUSTED_ROOTS, trusted beside the system's.
  Duration poll_interval = std::chrono::seconds(1);
  // For each request to the authority, and for each whole run (an issue, or one attempt of the
  // renewal), so that an authority that stops answering holds no run for ever.
  Duration request_timeout = std::chrono::seconds(30);
  Duration run_deadline = std::chrono::minutes(10);

  // The renewal: up to `attempts`, `retry_wait` apart, for a certificate that expires within
  // `renewal_window` of the run.
  int attempts = 6;
  Duration retry_wait = std::chrono::seconds(300);
  Duration renewal_window = std::chrono::seconds(83700);

  // A file of ACME_TRUSTED_ROOTS that cannot be read is logged, and trusts nothing more.
  static AcmeSettings FromEnvironment(std::string_view production_mode);
  const std::string& DirectoryUrl() const {
    return use_staging ? staging_directory_url : directory_url;
  }
};

// Thread-safe; an issue and a renewal that run at once take turns, and one that waits for its turn
// gives up when its context ends.
class AcmeCertificates {
 public:
  AcmeCertificates(AcmeSettings settings, SettingsRecord& record)
      : settings_(std::move(settings)), record_(record) {}

  // Obtains a certificate for `domain`, saves the pair, then stores domain and expiry.
  Status InstallACMECertificates(const Context& context, std::string_view domain);

  // The same without storing anything: the expiry of the saved certificate. The issued chain must
  // load with its key, and name `domain`, before it replaces the server pair; otherwise the pair
  // stays as it was and the run fails with kErrUnusablePair.
  Result<Time> DoInstallACMECertificates(const Context& context, std::string_view domain);

  // Renews when a domain and expiry are stored and `limit` lies after the expiry. An error with
  // renewed true is a failed renewal.
  struct Renewal {
    bool renewed = false;
    Status status;
  };
  Renewal UpdateACMECertificatesIf(const Context& context, const Time& limit);

  // The day's job: renews when due, with retries while the authority is busy, and on success
  // lets the HTTPS listener take the new pair at once.
  void RunRenewal(const Context& context, HttpsRegistry& registry);

 private:
  Result<Time> Obtain(const Context& context, std::string_view domain);

  AcmeSettings settings_;
  SettingsRecord& record_;
  Semaphore turn_;
};

// The daily renewal time, "HH:MM" between 18:00 and 19:59, drawn evenly from a generator seeded
// with `now` in whole seconds.
std::string UpdateACMECertificatesTime(const Time& now = Time::Now());

// Whether a renewal that failed with `message` is tried again: the authority said it was busy.
bool UpdateACMECertificatesNeedsRetry(std::string_view message);

}  // namespace velmor::admin
