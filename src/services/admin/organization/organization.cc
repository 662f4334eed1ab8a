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
  TRY(SaveOrganization(database, changed));
  organization = std::move(changed);
  return {};
}

Status SaveOrganization(const Executor& database, Organization& organization) {
  organization.updated_at = Time::Now();
  TRY(Update(database, kOrganizationTable, organization, {"org_id"}, UpdateMode::kAll));
  return {};
}

}  // namespace velmor::admin
