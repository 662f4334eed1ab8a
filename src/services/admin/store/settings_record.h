// The settings record "resolan.dat": what belongs to the installation rather than to a row of the
// databases. It is read at every opening of the store, and every change is written back at once.

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/time.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::admin {

inline constexpr std::string_view kRoleMain = "main";
inline constexpr std::string_view kRoleNode = "node";

// The file's fields, in its order. A field that is none is written as null, but "cosdInterval",
// which is then left out.
struct SettingsFields {
  std::string username;  // The host account that the built-in administrator follows.
  Blob password;         // The SHA-256 digest of that account's password.
  Blob session_secret;   // 32 random bytes, the key material of `velmor_password`.
  uint16_t http_port = 0;
  uint16_t https_port = 0;
  std::optional<int64_t> cosd_interval;  // Minutes between two pushes of readings.
  std::optional<std::string> velmor_user;
  std::optional<Blob> velmor_password;
  std::optional<std::string> velmor_language;
  std::optional<std::string> velmor_version;
  std::optional<std::string> acme_domain;
  std::optional<Time> acme_expiry;
  std::optional<bool> use_wcdev;
  // Whether this coordinator is the main one of its nodes or a node, and its role at the start
  // before, so that a change of role can be carried out once.
  std::optional<std::string> coordinator_role;
  std::optional<std::string> last_coordinator_role;

  static constexpr auto kFields = Fields(
      Field("username", &SettingsFields::username), Field("password", &SettingsFields::password),
      Field("sessionSecret", &SettingsFields::session_secret),
      Field("httpPort", &SettingsFields::http_port),
      Field("httpsPort", &SettingsFields::https_port),
      Field("cosdInterval", &SettingsFields::cosd_interval).OmitEmpty(),
      Field("velmorUser", &SettingsFields::velmor_user),
      Field("velmorPassword", &SettingsFields::velmor_password),
      Field("velmorLanguage", &SettingsFields::velmor_language),
      Field("velmorVersion", &SettingsFields::velmor_version),
      Field("acmeDomain", &SettingsFields::acme_domain),
      Field("acmeExpiry", &SettingsFields::acme_expiry),
      Field("use_wcdev", &SettingsFields::use_wcdev),
      Field("coordinatorRole", &SettingsFields::coordinator_role),
      Field("lastCoordinatorRole", &SettingsFields::last_coordinator_role));
};

struct LegacyCloudAccount {
  std::string user;
  std::string password;
  std::optional<std::string> language;
  std::string version;
  bool ok = false;
};

// Sets the host account's password; the default runs passwd in the host's first process.
using HostPasswordSetter = std::function<Status(std::string_view password)>;

// One record for the process. All methods may be called from any thread.
class SettingsRecord {
 public:
  // `folder` holds "resolan.dat"; `default_password` is the installation's setting.
  SettingsRecord(std::string folder, std::string default_password,
                 HostPasswordSetter set_host_password);

  // Reads the file, or makes a new record when there is none that reads; a record kept from an
  // earlier load stays when the file no longer parses. Fails only when the folder cannot be made.
  Status Load();

  // Sets the host account's password and records its digest. Fails, changing nothing, when the
  // host refuses the password, and with the save's error.
  Status UpdateDefaultUserPassword(std::string_view password);

  // Brings a built-in administrator's legacy digest (lower-case hexadecimal) in line with the
  // recorded host-account digest. A digest that is empty, or a record that holds none, stays.
  void UpdatePasswordIf(std::string& legacy_digest) const;

  // The cloud account kept here before the organisation record held it.
  LegacyCloudAccount GetVelmorComAccount() const;

  // Records the publicly trusted certificate; an empty domain and the zero time are written null.
  Status SetCoordCertInfo(std::string_view domain, const Time& expiry);

  // The role, "node" when none is kept, and the role of the start before; then makes the present
  // role the last one, unless the record lives in memory only.
  std::string Role() const;
  std::optional<std::string> LastRole() const;
  Status RememberRole();

  // A copy of the fields, with the port defaults applied.
  SettingsFields Fields() const;

  std::string Path() const { return path_; }

 private:
  Status Save();  // With the lock held.

  std::string folder_;
  std::string path_;
  std::string default_password_;
  HostPasswordSetter set_host_password_;
  mutable std::mutex mutex_;
  std::optional<SettingsFields> fields_;
  // A record made while the host password could not be set is not written by the role's
  // bookkeeping: the next start makes a new one and tries again.
  bool memory_only_ = false;
};

// Runs "passwd velmor" in the host's first process. Below a moved root it runs only a stand-in that
// lies below the root, and without one it only logs, since such a hub must leave the host alone.
Status SetHostPassword(std::string_view password);

}  // namespace velmor::admin
