// The users of the service: their record with roles and rights, password checks and changes (bcrypt
// hashes, and the older SHA-256 digest of the built-in administrator), hub bindings of hub
// accounts, and the user's key pair, whose PKCS#12 key store is kept encrypted and whose
// certificate is also a file of the user certificate folder.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "services/admin/store/database.h"
#include "services/admin/store/managed_hubs.h"

namespace velmor::admin {

inline constexpr std::string_view kRoleMaintainer = "maintainer";
inline constexpr std::string_view kRoleNormal = "normal";
inline constexpr std::string_view kRoleHubAccount = "vss";
inline constexpr std::string_view kRoleMqtt = "mqtt";

struct User {
  Time created_at;
  Time updated_at;
  std::string user_id;
  std::string username;
  std::optional<std::string> password;  // The older digest; it alone decides while it is set.
  std::string password_hash;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::string org_id;
  std::string org_name;
  std::string language;
  std::optional<bool> is_owner;
  std::string role;
  bool verified = false;
  bool hidden = false;
  std::optional<bool> active;
  std::optional<std::string> device_id;
  std::optional<bool> operation_log;
  SqlBlob property;
  std::optional<std::string> vss_bindings;
  std::string public_key;
  SqlBlob private_key;
  std::string digital_number;
  std::optional<Time> digital_number_expire_time;
  std::optional<bool> admin_keys_generated;
  std::optional<std::string> reset_password_code;
  std::optional<Time> reset_password_validity;
  std::optional<std::string> hb_access_codes;
  // Counts the events that end the user's sessions: a logout, a change of password or role. A
  // session carries the count of its login and opens nothing once the count has moved on.
  std::optional<int64_t> session_generation;

  // Not stored: the client of the session that the user came with.
  std::optional<std::string> velmor_version;
  std::optional<std::string> platform;

  static constexpr std::tuple kColumns{
      Column("created_at", &User::created_at),
      Column("updated_at", &User::updated_at),
      Column("user_id", &User::user_id),
      Column("username", &User::username),
      Column("password", &User::password),
      Column("password_hash", &User::password_hash),
      Column("first_name", &User::first_name),
      Column("last_name", &User::last_name),
      Column("org_id", &User::org_id),
      Column("org_name", &User::org_name),
      Column("language", &User::language),
      Column("is_owner", &User::is_owner),
      Column("role", &User::role),
      Column("verified", &User::verified),
      Column("hidden", &User::hidden),
      Column("active", &User::active),
      Column("device_id", &User::device_id),
      Column("operation_log", &User::operation_log),
      Column("property", &User::property),
      Column("vss_bindings", &User::vss_bindings),
      Column("public_key", &User::public_key, "text"),
      Column("private_key", &User::private_key),
      Column("digital_number", &User::digital_number),
      Column("digital_number_expire_time", &User::digital_number_expire_time),
      Column("admin_keys_generated", &User::admin_keys_generated),
      Column("reset_password_code", &User::reset_password_code),
      Column("reset_password_validity", &User::reset_password_validity),
      Column("hb_access_codes", &User::hb_access_codes, "varchar(65535)"),
      Column("session_generation", &User::session_generation)};

  bool IsAdmin() const { return role == "admin"; }
  // An administrator has switched the account off: it signs in no more, and its sessions and
  // tokens open nothing. An account without the flag is not.
  bool IsDeactivated() const { return active == std::optional<bool>(false); }
  bool CanLoginVS() const;
  bool CanReadTrustedVSS() const;
  bool CanEditKioskSettings() const { return CanLoginVS(); }
  bool CanEditInferenceModels() const { return CanLoginVS(); }
  bool CanEditBizCal() const { return CanLoginVS(); }
  bool CanEditVSS() const { return CanLoginVS(); }
  bool CanEditTrustedVSS() const { return CanLoginVS(); }

  // Whether `password` is the user's; takes a bcrypt check.
  bool MatchesPassword(std::string_view password) const;
  // Whether a login that names `vss_id` may be this user's: a hub account's names a hub that it is
  // bound to, and no other account's names a hub.
  bool SpeaksFor(const std::optional<std::string>& vss_id) const;
  // What the user may read of one hub's labels, layout and charts: a hub account those of the
  // hubs it is bound to, a broker account, which looks after nothing but itself, none, and
  // everybody else every hub's.
  bool MayReadHub(std::string_view hub_id) const;
  // Checks the password and, with `check_vss_id`, that a hub account speaks for a hub that it is
  // bound to, and that no other account names a hub. Safe on any thread; takes a bcrypt check.
  bool Authenticate(std::string_view password, bool check_vss_id,
                    const std::optional<std::string>& vss_id) const;
  // False, changing nothing, when a non-empty `old_password` does not match, or `new_password`
  // cannot be hashed (it is longer than bcrypt reads). Else the hash replaces the older digest.
  bool UpdatePassword(std::string_view old_password, std::string_view new_password);

  void GenerateVerificationCode();
  std::string EmailWithFullname() const;
  std::vector<std::string> GetVSSBindings() const;
  void SetVSSBindings(const std::vector<std::string>& bindings);
  void AddVSSBinding(std::string_view hub_id);
  std::optional<std::string> VelmorMajorVersion() const;
  std::vector<std::string> GetHBAccessCodes() const;
  void SetHBAccessCodes(const std::vector<std::string>& codes);

  // The key store is encrypted under `salt` (the installation's user-key salt) and the user's
  // identifier, with the creation time as vector: the user must have been stored first.
  // None clears both key fields. False, changing nothing, without identifier or creation time.
  bool SetKeyPair(const std::optional<HubKeyPair>& pair, std::string_view salt);
  std::optional<HubKeyPair> GetKeyPair(std::string_view salt) const;

  // The certificate file of the user in `folder`: the user name and ".cer". A name that would
  // leave the folder fails.
  Status SaveUserCert(std::string_view folder) const;
  Status DeleteUserCert(std::string_view folder) const;
};

// The roles that may sign in from the client application.
bool IsClientApplicationRole(std::string_view role);

// A new user with a random identifier, "en" and active, that no password opens yet; not stored.
User MakeUserWithoutPassword(std::string org_id, std::string org_name, std::string username);

// As MakeUserWithoutPassword(), with the bcrypt hash of `password`. A password that cannot be
// hashed leaves the record without a hash, which no password opens.
User MakeUser(std::string org_id, std::string org_name, std::string username,
              std::string_view password);

// Whether `name` can be a user name: not empty, and without "/" or NUL, since it names the
// certificate file.
bool IsValidUsername(std::string_view name);

// The longest name of a new user or hub, and the longest that a login may name.
inline constexpr size_t kLongestUserName = 256;

// Whether `name` may be given to a new user: a user name that shows as itself alone (see
// utf8::IsUnambiguous()), no longer than kLongestUserName and without kNameListSeparator. Only
// ASCII letters fold, so that "ÉLISE" and "élise" are two names. Names stored before keep
// working whatever they hold.
bool IsValidNewUsername(std::string_view name);

// What joins the hub IDs of a hub account's bindings and the names of the users allowed on a hub.
// A name that held it would be read back as the names of others.
inline constexpr std::string_view kNameListSeparator = ",";

// Whether `hub_id` may name a new hub, or a hub that is renamed: it names the hub's account too, so
// it is held to IsValidNewUsername().
bool IsValidHubId(std::string_view hub_id);

// The older password digest: the lower-case hexadecimal SHA-256.
std::string LegacyDigest(std::string_view password);

// Makes the user certificate folder "user" below `certificate_folder` when it is missing.
Result<std::string> InitUserCertDir(std::string_view certificate_folder);

}  // namespace velmor::admin
