#include "services/admin/organization/organization.h"

#include "base/uuid.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/field_cipher.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kDefaultVersion = "6";

// The key comes of the salt and the creation date, the vector of the identifier.
std::optional<FieldCipher> CipherOf(const Organization& organization, std::string_view salt) {
  if (organization.account_create_date.empty() || organization.org_id.empty()) return std::nullopt;
  return FieldCipher(std::string(salt) + organization.account_create_date,
                     FieldCipher::IdentifierVector(organization.org_id));
}

// The columns that one change writes, and the key; each change writes its own alone.
struct CloudAccountColumns {
  Time updated_at;
  std::string org_id;
  std::optional<std::string> velmor_user;
  SqlBlob velmor_password;
  std::optional<std::string> velmor_version;
  std::optional<std::string> velmor_language;
  bool velmor_force_wc_dev = false;

  static constexpr std::tuple kColumns{
      Column("updated_at", &CloudAccountColumns::updated_at),
      Column("org_id", &CloudAccountColumns::org_id),
      Column("velmor_user", &CloudAccountColumns::velmor_user),
      Column("velmor_password", &CloudAccountColumns::velmor_password),
      Column("velmor_version", &CloudAccountColumns::velmor_version),
      Column("velmor_language", &CloudAccountColumns::velmor_language),
      Column("velmor_force_wc_dev", &CloudAccountColumns::velmor_force_wc_dev)};
};

template <const char* kName>
struct PictureColumns {
  Time updated_at;
  std::string org_id;
  SqlBlob picture;

  static constexpr std::tuple kColumns{Column("updated_at", &PictureColumns::updated_at),
                                       Column("org_id", &PictureColumns::org_id),
                                       Column(kName, &PictureColumns::picture)};
};

constexpr char kLogoColumn[] = "logo";
constexpr char kWallpaperColumn[] = "wallpaper";

template <typename Columns>
Status SaveColumns(const Executor& database, const Columns& columns) {
  const Changes changes =
      TRY(Update(database, kOrganizationTable, columns, {"org_id"}, UpdateMode::kAll));
  if (changes.rows == 0) return kErrNoRows;
  return {};
}

}  // namespace

TableDefinition OrganizationTable() {
  return {.name = std::string(kOrganizationTable),
          .columns = ColumnsOf<Organization>(),
          .primary_key = {"org_id"}};
}

Organization MakeOrganization(std::string org_id, std::string org_name) {
  Organization organization;
  organization.org_id = org_id.empty() ? Uuid::Random().ToString() : std::move(org_id);
  organization.org_name = std::move(org_name);
  organization.account_create_date = EnvelopeDate();
  organization.velmor_version = std::string(kDefaultVersion);
  return organization;
}

Result<Organization> GetFirstOrganization(const Executor& database) {
  return database.One<Organization>(fmt::format(
      "SELECT {} FROM organizations ORDER BY org_id LIMIT 1", ColumnList<Organization>()));
}

Result<Organization> OrganizationById(const Executor& database, std::string_view org_id) {
  return database.One<Organization>(
      fmt::format("SELECT {} FROM organizations WHERE org_id = ? ORDER BY org_id LIMIT 1",
                  ColumnList<Organization>()),
      org_id);
}

CloudAccount GetVelmorComAccount(const Organization& organization, std::string_view salt) {
  CloudAccount account{
      .user = organization.velmor_user.value_or(""),
      .language = organization.velmor_language,
      .version = organization.velmor_version.value_or(std::string(kDefaultVersion)),
      .force_development = organization.velmor_force_wc_dev};
  const std::string& encrypted = organization.velmor_password.bytes;
  if (encrypted.empty()) {
    account.ok = true;
    return account;
  }
  const std::optional<FieldCipher> cipher = CipherOf(organization, salt);
  if (!cipher) return account;
  Result<std::string> plain = cipher->Open(encrypted);
  if (!plain) return account;
  account.password = std::move(*plain);
  account.ok = true;
  return account;
}

Status UpdateVelmorComAccount(const Executor& database, Organization& organization,
                              std::string_view user, std::string_view password,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& version, bool force_development,
                              std::string_view salt) {
  Organization changed = organization;
  changed.velmor_force_wc_dev = force_development;
  changed.velmor_user = std::string(user);
  changed.velmor_version = version;
  if (language) changed.velmor_language = language;
  if (password.empty()) {
    changed.velmor_password = {};
  } else {
    const std::optional<FieldCipher> cipher = CipherOf(changed, salt);
    Result<std::string> encrypted =
        cipher ? cipher->Seal(password) : Result<std::string>(Error("no key"));
    if (!encrypted) return Error("fail to update velor com auth");
    changed.velmor_password.bytes = std::move(*encrypted);
  }
  changed.updated_at = Time::Now();
  TRY(SaveColumns(database,
                  CloudAccountColumns{.updated_at = changed.updated_at,
                                      .org_id = changed.org_id,
                                      .velmor_user = changed.velmor_user,
                                      .velmor_password = changed.velmor_password,
                                      .velmor_version = changed.velmor_version,
                                      .velmor_language = changed.velmor_language,
                                      .velmor_force_wc_dev = changed.velmor_force_wc_dev}));
  organization = std::move(changed);
  return {};
}

Status SaveOrganizationPicture(const Executor& database, std::string_view org_id,
                               OrganizationPicture picture, std::string bytes) {
  const Time now = Time::Now();
  if (picture == OrganizationPicture::kLogo) {
    return SaveColumns(database,
                       PictureColumns<kLogoColumn>{.updated_at = now,
                                                   .org_id = std::string(org_id),
                                                   .picture = {.bytes = std::move(bytes)}});
  }
  return SaveColumns(database,
                     PictureColumns<kWallpaperColumn>{.updated_at = now,
                                                      .org_id = std::string(org_id),
                                                      .picture = {.bytes = std::move(bytes)}});
}

}  // namespace velmor::admin
