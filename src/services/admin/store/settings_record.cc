#include "services/admin/store/settings_record.h"

#include <cstdlib>

#include "base/crypto/cipher.h"
#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/random.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "services/admin/host/host_command.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/field_cipher.h"
#include "services/admin/store/folders.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kFileName = "resolan.dat";
constexpr std::string_view kHostAccount = "velmor";
constexpr size_t kSessionSecretSize = 32;
// It holds the host password's digest and a secret.
constexpr mode_t kRecordMode = 0600;
// A few hundred bytes in use; the bound only keeps whatever else stands there out of memory.
constexpr uint64_t kLargestRecord = 1 << 20;
constexpr uint16_t kDefaultHttpPort = 80;

}  // namespace

Status SetHostPassword(std::string_view password) {
  // passwd reads the password and its repeat as two lines.
  TRY(CheckHostPassword("the host account's password", password));
  HostCommand command = OnHost({"passwd", std::string(kHostAccount)});
  command.input = fmt::format("{}\n{}\n", password, password);
  const HostCommandResult run =
      HostCommandCombinedOutput(Context().WithTimeout(std::chrono::seconds(30)), command);
  if (!run.status && run.status.Is(kErrNotStarted) && installation::IsRootMoved()) {
    ServiceLog()->Println({"the host account's password is left alone below a moved root: ",
                           run.status.error().Text()});
    return {};
  }
  if (!run.status) {
    if (const auto* exit = run.status.error().As<ExitStatus>()) {
      return Errorf("passwd exited with {}: {}", exit->code, TrimSpace(run.output));
    }
    return run.status;
  }
  return {};
}

SettingsRecord::SettingsRecord(std::string folder, std::string default_password,
                               HostPasswordSetter set_host_password)
    : folder_(std::move(folder)),
      path_(JoinPath(folder_, kFileName)),
      default_password_(std::move(default_password)),
      set_host_password_(std::move(set_host_password)) {}

Status SettingsRecord::Load() {
  TRY(MakeStoreFolder(folder_));
  std::unique_lock lock(mutex_);
  // The folder may lie where others write, such as the repository in the hub account's home: a
  // link at the record's name is no record, and leads neither this read nor the saves elsewhere.
  const Result<std::string> content = ReadSharedFile(folder_, kFileName, kLargestRecord);
  std::string failure = content ? std::string() : content.error().Text();
  if (content) {
    Result<SettingsFields> read = json::Decode<SettingsFields>(*content);
    if (read) {
      fields_ = std::move(*read);
      if (fields_->use_wcdev.value_or(false)) setenv("USE_WCDEV", "true", 1);
    } else {
      failure = read.error().Text();
      ServiceLog()->Println({"fail to parse ", path_, ", ", failure});
    }
  }
  if (fields_) {
    // Kept in the record, and so written at its next save, though not here.
    if (fields_->http_port == 0) fields_->http_port = kDefaultHttpPort;
    if (fields_->https_port == 0) fields_->https_port = installation::kCoordinator.Port();
    return {};
  }

  ServiceLog()->Println({failure, ", create new one, ", path_});
  fields_.emplace();
  fields_->session_secret.data = RandomBytes(kSessionSecretSize);
  fields_->http_port = kDefaultHttpPort;
  fields_->https_port = installation::kCoordinator.Port();
  lock.unlock();
  if (const Status updated = UpdateDefaultUserPassword(default_password_); !updated) {
    ServiceLog()->Println({updated.error().Text(), ", ", path_});
    // Unwritten, so that the next start makes another and tries the host password again.
    const std::lock_guard relocked(mutex_);
    memory_only_ = true;
  }
  return {};
}

Status SettingsRecord::UpdateDefaultUserPassword(std::string_view password) {
  TRY(set_host_password_(password));
  const std::lock_guard lock(mutex_);
  if (!fields_) fields_.emplace();
  fields_->username = kHostAccount;
  fields_->password.data = crypto::Digest(crypto::Hash::kSha256, password);
  return Save();
}

void SettingsRecord::UpdatePasswordIf(std::string& legacy_digest) const {
  if (legacy_digest.empty()) return;
  const std::lock_guard lock(mutex_);
  // A record without a digest would leave the administrator with none, and nobody could log in.
  if (!fields_ || fields_->password.data.empty()) return;
  const std::string recorded = EncodeHex(fields_->password.data);
  if (recorded != legacy_digest) legacy_digest = recorded;
}

LegacyCloudAccount SettingsRecord::GetVelmorComAccount() const {
  const std::lock_guard lock(mutex_);
  if (!fields_) return {};
  LegacyCloudAccount account{.user = fields_->velmor_user.value_or(""),
                             .language = fields_->velmor_language,
                             .version = fields_->velmor_version.value_or(""),
                             .ok = true};
  if (!fields_->velmor_password) return account;

  // The vector is the secret's first hexadecimal digits, left-aligned in one block.
  const std::string& secret = fields_->session_secret.data;
  std::string vector = EncodeHex(secret).substr(0, crypto::kBlockSize);
  vector.resize(crypto::kBlockSize, ' ');
  const Result<std::string> plain =
      FieldCipher(secret, std::move(vector)).Open(fields_->velmor_password->data);
  account.ok = plain.has_value();
  account.password = plain.value_or("");
  return account;
}

Status SettingsRecord::SetCoordCertInfo(std::string_view domain, const Time& expiry) {
  const std::lock_guard lock(mutex_);
  if (!fields_) fields_.emplace();
  fields_->acme_domain = domain.empty() ? std::nullopt : std::make_optional(std::string(domain));
  fields_->acme_expiry = expiry.IsZero() ? std::nullopt : std::make_optional(expiry);
  if (Status saved = Save(); !saved) {
    ServiceLog()->Println({"fail to save userdata.dat, ", saved.error().Text()});
    return saved;
  }
  return {};
}

std::string SettingsRecord::Role() const {
  const std::lock_guard lock(mutex_);
  return fields_ && fields_->coordinator_role ? *fields_->coordinator_role : std::string(kRoleNode);
}

std::optional<std::string> SettingsRecord::LastRole() const {
  const std::lock_guard lock(mutex_);
  return fields_ ? fields_->last_coordinator_role : std::nullopt;
}

Status SettingsRecord::RememberRole() {
  const std::string role = Role();
  const std::lock_guard lock(mutex_);
  if (!fields_ || memory_only_ || fields_->last_coordinator_role == role) return {};
  fields_->last_coordinator_role = role;
  return Save();
}

SettingsFields SettingsRecord::Fields() const {
  const std::lock_guard lock(mutex_);
  SettingsFields fields = fields_.value_or(SettingsFields());
  if (fields.http_port == 0) fields.http_port = kDefaultHttpPort;
  if (fields.https_port == 0) fields.https_port = installation::kCoordinator.Port();
  return fields;
}

Status SettingsRecord::Save() {
  const std::string text = TRY(json::Encode(*fields_));
  FileReplacement file = TRY(FileReplacement::BeginBelow(folder_, kFileName, kRecordMode));
  TRY(file.Write(text));
  TRY(file.Commit());
  memory_only_ = false;
  return {};
}

}  // namespace velmor::admin
