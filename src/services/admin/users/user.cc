#include "services/admin/users/user.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/crypto/bcrypt.h"
#include "base/crypto/digest.h"
#include "base/file.h"
#include "base/path.h"
#include "base/random.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/field_cipher.h"
#include "services/admin/store/identity.h"

namespace velmor::admin {
namespace {

constexpr mode_t kCertFolderMode = 0744;
constexpr mode_t kCertFileMode = 0644;
constexpr uint64_t kCodeRange = 999999;  // Codes run from 000000 to 999998.

std::vector<std::string> SplitList(const std::optional<std::string>& text,
                                   std::string_view separator) {
  if (!text || text->empty()) return {};
  return Split(*text, separator);
}

std::string JoinList(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// The key comes of the salt and the identifier, the vector of the creation time in milliseconds.
std::optional<FieldCipher> CipherOf(const User& user, std::string_view salt) {
  if (user.user_id.empty() || user.created_at.IsZero()) return std::nullopt;
  return FieldCipher(std::string(salt) + user.user_id,
                     fmt::format("{:016d}", user.created_at.UnixMilli()));
}

Result<std::string> CertificatePath(std::string_view folder, std::string_view username) {
  if (!IsValidUsername(username)) return Errorf("invalid user name {:?}", username);
  return ConfinePathStrictly(folder, std::string(username) + ".cer");
}

}  // namespace

bool IsClientApplicationRole(std::string_view role) {
  return role == "admin" || role == kRoleNormal || role == kRoleMaintainer;
}

bool User::CanLoginVS() const { return IsClientApplicationRole(role); }

bool User::CanReadTrustedVSS() const {
  return role == "admin" || role == kRoleMaintainer || role == kRoleHubAccount;
}

bool User::MatchesPassword(std::string_view given) const {
  return password && !password->empty() ? crypto::EqualSecrets(LegacyDigest(given), *password)
                                        : crypto::BcryptMatches(given, password_hash);
}

bool User::Authenticate(std::string_view given, bool check_vss_id,
                        const std::optional<std::string>& vss_id) const {
  // The password is checked first, so that a wrong hub costs what a wrong password does.
  const bool matches = MatchesPassword(given);
  return (!check_vss_id || SpeaksFor(vss_id)) && matches;
}

bool User::MayReadHub(std::string_view hub_id) const {
  if (role == kRoleMqtt) return false;
  return role != kRoleHubAccount || HoldsIdentity(GetVSSBindings(), hub_id);
}

bool User::SpeaksFor(const std::optional<std::string>& vss_id) const {
  if (role == kRoleHubAccount) return vss_id && HoldsIdentity(GetVSSBindings(), *vss_id);
  return !vss_id;
}

bool User::UpdatePassword(std::string_view old_password, std::string_view new_password) {
  if (!old_password.empty() && !Authenticate(old_password, false, std::nullopt)) return false;
  Result<std::string> hash = crypto::BcryptHash(new_password);
  if (!hash) {
    ServiceLog()->Print(fmt::format("generate password hash: {}", hash.error()));
    return false;
  }
  password_hash = std::move(*hash);
  password.reset();
  return true;
}

void User::GenerateVerificationCode() {
  digital_number = fmt::format("{:06d}", RandomNumber() % kCodeRange);
  digital_number_expire_time = Time::Now() + std::chrono::minutes(30);
}

std::string User::EmailWithFullname() const {
  const std::string first = first_name.value_or("");
  const std::string last = last_name.value_or("");
  if (!first.empty() && !last.empty()) return fmt::format("{} ({} {})", username, first, last);
  if (!first.empty() || !last.empty()) {
    return fmt::format("{} ({})", username, first.empty() ? last : first);
  }
  return username;
}

std::vector<std::string> User::GetVSSBindings() const {
  return SplitList(vss_bindings, kNameListSeparator);
}

void User::SetVSSBindings(const std::vector<std::string>& bindings) {
  vss_bindings = JoinList(bindings, kNameListSeparator);
}

void User::AddVSSBinding(std::string_view hub_id) {
  if (!vss_bindings || vss_bindings->empty()) {
    vss_bindings = std::string(hub_id);
  } else {
    *vss_bindings += fmt::format("{}{}", kNameListSeparator, hub_id);
  }
}

std::optional<std::string> User::VelmorMajorVersion() const {
  if (!velmor_version || velmor_version->empty()) return std::nullopt;
  return std::string(Cut(*velmor_version, ".").before);
}

std::vector<std::string> User::GetHBAccessCodes() const { return SplitList(hb_access_codes, ":"); }

void User::SetHBAccessCodes(const std::vector<std::string>& codes) {
  hb_access_codes = JoinList(codes, ":");
}

bool User::SetKeyPair(const std::optional<HubKeyPair>& pair, std::string_view salt) {
  if (!pair) {
    public_key.clear();
    private_key = {};
    return true;
  }
  const std::optional<FieldCipher> cipher = CipherOf(*this, salt);
  if (!cipher) return false;
  Result<std::string> encrypted = cipher->Seal(pair->pkcs12);
  if (!encrypted) return false;
  private_key.bytes = std::move(*encrypted);
  public_key = pair->public_key;
  return true;
}

std::optional<HubKeyPair> User::GetKeyPair(std::string_view salt) const {
  if (public_key.empty() || private_key.bytes.empty()) return std::nullopt;
  const std::optional<FieldCipher> cipher = CipherOf(*this, salt);
  if (!cipher) return std::nullopt;
  Result<std::string> plain = cipher->Open(private_key.bytes);
  if (!plain) return std::nullopt;
  return HubKeyPair{.public_key = public_key, .pkcs12 = std::move(*plain)};
}

Status User::SaveUserCert(std::string_view folder) const {
  const std::string path = TRY(CertificatePath(folder, username));
  TRY(ReplaceFile(path, public_key, kCertFileMode));
  return {};
}

Status User::DeleteUserCert(std::string_view folder) const {
  return Remove(TRY(CertificatePath(folder, username)));
}

User MakeUserWithoutPassword(std::string org_id, std::string org_name, std::string username) {
  User user;
  user.user_id = Uuid::Random().ToString();
  user.username = std::move(username);
  user.org_id = std::move(org_id);
  user.org_name = std::move(org_name);
  user.language = "en";
  user.active = true;
  return user;
}

User MakeUser(std::string org_id, std::string org_name, std::string username,
              std::string_view password) {
  User user = MakeUserWithoutPassword(std::move(org_id), std::move(org_name), std::move(username));
  Result<std::string> hash = crypto::BcryptHash(password);
  if (hash) {
    user.password_hash = std::move(*hash);
  } else {
    ServiceLog()->Print(fmt::format("generate password hash: {}", hash.error()));
  }
  return user;
}

bool IsValidUsername(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsValidNewUsername(std::string_view name) {
  return IsValidUsername(name) && name.size() <= kLongestUserName &&
         !Contains(name, kNameListSeparator) && utf8::IsUnambiguous(name);
}

bool IsValidHubId(std::string_view hub_id) {
  // A hub's ID is the name of its hub account.
  return IsValidNewUsername(hub_id);
}

std::string LegacyDigest(std::string_view password) {
  return crypto::HexDigest(crypto::Hash::kSha256, password);
}

Result<std::string> InitUserCertDir(std::string_view certificate_folder) {
  const std::string folder = JoinPath(certificate_folder, "user");
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) TRY(MakeFolders(folder, kCertFolderMode));
  return folder;
}

}  // namespace velmor::admin
