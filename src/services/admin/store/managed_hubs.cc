#include "services/admin/store/managed_hubs.h"

#include "base/crypto/cipher.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/uuid.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/field_cipher.h"
#include "services/admin/store/identity.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The key comes of the installation's salt and the organisation, the vector of the record's UUID.
std::optional<FieldCipher> CipherOf(const Vss& vss, std::string_view salt) {
  if (vss.org_id.empty() || vss.uuid.empty()) return std::nullopt;
  return FieldCipher(std::string(salt) + vss.org_id, FieldCipher::IdentifierVector(vss.uuid));
}

std::optional<std::string> Encrypted(std::string_view plain, const FieldCipher& cipher) {
  Result<std::string> encrypted = cipher.Seal(plain);
  if (!encrypted) {
    ServiceLog()->Println({"fail to create cipher, ", encrypted.error().Text()});
    return std::nullopt;
  }
  return std::move(*encrypted);
}

// A text that is not whole blocks is passed over without a word.
std::optional<std::string> Decrypted(std::string_view encrypted, const FieldCipher& cipher) {
  if (encrypted.empty() || encrypted.size() % crypto::kBlockSize != 0) return std::nullopt;
  Result<std::string> plain = cipher.Open(encrypted);
  if (!plain) {
    ServiceLog()->Println({"fail to create cipher, ", plain.error().Text()});
    return std::nullopt;
  }
  return std::move(*plain);
}

}  // namespace

std::string VssProperty::Text(const std::string& key) const {
  const auto found = map_.find(key);
  return found != map_.end() ? found->second : std::string();
}

bool VssProperty::Flag(const std::string& key) const {
  const std::string value = Text(key);
  return value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" ||
         value == "True";
}

void VssProperty::SetOrRemove(const std::string& key, const std::optional<std::string>& value) {
  if (value) {
    map_[key] = *value;
  } else {
    map_.erase(key);
  }
}

std::optional<coordinator::VssStatus> VssProperty::ServerStatus() const {
  const auto found = map_.find("status");
  if (found == map_.end()) return std::nullopt;
  Result<coordinator::VssStatus> status = json::Decode<coordinator::VssStatus>(found->second);
  if (!status) return std::nullopt;
  return std::move(*status);
}

bool VssProperty::SetServerStatus(const std::optional<coordinator::VssStatus>& status) {
  if (!status) {
    map_.erase("status");
    return true;
  }
  Result<std::string> text = json::Encode(*status);
  if (!text) return false;
  map_["status"] = std::move(*text);
  return true;
}

Vss Vss::Make(std::string name, std::string org_id, std::string owner_id) {
  Vss vss;
  vss.uuid = Uuid::Random().ToString();
  vss.name = std::move(name);
  vss.org_id = std::move(org_id);
  vss.owner_id = std::move(owner_id);
  return vss;
}

VssProperty Vss::GetProperty() const {
  VssProperty decoded;
  if (!property.bytes.empty()) {
    Result<std::map<std::string, std::string>> map =
        json::Decode<std::map<std::string, std::string>>(property.bytes);
    if (map) decoded.Map() = std::move(*map);
  }
  return decoded;
}

void Vss::PutProperty(const VssProperty& map) {
  Result<std::string> text = json::Encode(map.Map());
  if (text) property.bytes = std::move(*text);
}

std::string Vss::BlockchainCredential(const VssProperty& property, std::string_view salt) const {
  const auto found = property.Map().find("blockchainCredential");
  if (found == property.Map().end()) return {};
  const Result<std::string> encrypted = DecodeBase64(found->second);
  const std::optional<FieldCipher> cipher = CipherOf(*this, salt);
  if (!encrypted || !cipher) return {};
  return Decrypted(*encrypted, *cipher).value_or("");
}

bool Vss::SetBlockchainCredential(VssProperty& property,
                                  const std::optional<std::string>& credential,
                                  std::string_view salt) const {
  if (!credential || credential->empty()) {
    property.Map().erase("blockchainCredential");
    return true;
  }
  const std::optional<FieldCipher> cipher = CipherOf(*this, salt);
  if (!cipher) return false;
  const std::optional<std::string> encrypted = Encrypted(*credential, *cipher);
  if (!encrypted) return false;
  property.Map()["blockchainCredential"] = EncodeBase64(*encrypted);
  return true;
}

Result<std::optional<HubKeyPair>> Vss::GenerateKeyPair(const Executor& transaction,
                                                       const KeyPairGenerator& generate) const {
  Result<std::optional<HubKeyPair>> pair = generate(loomix_id, true);
  if (!pair) return Errorf("fail to generate key pair, {}", pair.error());
  if (*pair) TRY(FileCertificate(transaction, **pair));
  return pair;
}

Status Vss::FileCertificate(const Executor& transaction, const HubKeyPair& pair) const {
  if (pair.fingerprint.empty()) return {};
  const LoomixCert cert{
      .fingerprint = pair.fingerprint, .certificate = pair.public_key, .loomix_id = loomix_id};
  if (Result<Changes> inserted = Insert(transaction, kLoomixCertTable, cert, "id"); !inserted) {
    return Errorf("fail to create loomix cert, {}", inserted.error());
  }
  return {};
}

std::optional<HubKeyPair> Vss::GetKeyPair(std::string_view salt) const {
  if (public_key.empty() || private_key.bytes.empty()) return std::nullopt;
  const std::optional<FieldCipher> cipher = CipherOf(*this, salt);
  if (!cipher) return std::nullopt;
  std::optional<std::string> pkcs12 = Decrypted(private_key.bytes, *cipher);
  if (!pkcs12) return std::nullopt;
  return HubKeyPair{
      .public_key = public_key, .pkcs12 = std::move(*pkcs12), .fingerprint = fingerprint};
}

void Vss::SetKeyPair(const std::optional<HubKeyPair>& pair, std::string_view salt) {
  if (!pair || pair->fingerprint.empty()) {
    private_key.bytes.clear();
    return;
  }
  const std::optional<FieldCipher> cipher = CipherOf(*this, salt);
  if (!cipher) return;
  std::optional<std::string> encrypted = Encrypted(pair->pkcs12, *cipher);
  if (!encrypted) return;
  private_key.bytes = std::move(*encrypted);
  public_key = pair->public_key;
  fingerprint = pair->fingerprint;
}

std::vector<std::string> Vss::GetAccessibleUsers() const {
  if (!users || users->empty()) return {};
  return Split(*users, ",");
}

void Vss::SetAccessibleUsers(const std::vector<std::string>& list) { users = Join(list, ","); }

Result<std::optional<Vss>> FindVssByHubId(const Executor& database, std::string_view hub_id,
                                          std::string_view condition) {
  // The exact spelling, which the index finds, is the answer whenever there is one; the other
  // spellings are looked for only without it.
  if (std::optional<Vss> exact = TRY(database.Find<Vss>(
          fmt::format(
              "SELECT {} FROM vsses WHERE ({}) AND loomix_id = ? AND {} ORDER BY id LIMIT 1",
              ColumnList<Vss>(), condition, kNotDeleted),
          hub_id))) {
    return exact;
  }
  std::vector<Vss> hubs = TRY(database.All<Vss>(
      fmt::format("SELECT {} FROM vsses WHERE ({}) AND {} AND {} ORDER BY id", ColumnList<Vss>(),
                  condition, IdentityCondition("loomix_id"), kNotDeleted),
      hub_id));
  return PickIdentity(std::move(hubs), hub_id, &Vss::loomix_id);
}

Result<std::optional<Vss>> FindManagedHub(const Executor& database, std::string_view hub_id) {
  return FindVssByHubId(database, hub_id, kManagedHubCondition);
}

Result<std::vector<Vss>> SelectVss(const Executor& database, std::string_view condition,
                                   const Arguments& arguments, std::string_view order) {
  return database.All<Vss>(fmt::format("SELECT {} FROM vsses WHERE ({}) AND {} ORDER BY {}",
                                       ColumnList<Vss>(), condition, kNotDeleted, order),
                           arguments);
}

Status InsertVss(const Executor& database, Vss& vss) {
  const Time now = Time::Now();
  if (vss.created_at.IsZero()) vss.created_at = now;
  vss.updated_at = now;
  const Changes inserted = TRY(Insert(database, kVssTable, vss, "id"));
  vss.id = inserted.last_row_id;
  return {};
}

Status SaveVss(const Executor& database, Vss& vss) {
  vss.updated_at = Time::Now();
  TRY(Update(database, kVssTable, vss, {"id"}, UpdateMode::kAll));
  return {};
}

Status DeleteVss(const Executor& database, int64_t id) {
  TRY(database.Execute("UPDATE vsses SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL",
                       Time::Now(), id));
  return {};
}

Status SaveVssProperty(const Executor& transaction, Vss& vss) {
  vss.updated_at = Time::Now();
  TRY(transaction.Execute("UPDATE vsses SET property = ?, updated_at = ? WHERE id = ?",
                          vss.property, vss.updated_at, vss.id));
  return {};
}

Status SaveHubVersion(const Executor& database, int64_t id, std::string_view version) {
  TRY(database.Execute("UPDATE vsses SET loomix_version = ? WHERE id = ?", version, id));
  return {};
}

Status DeleteHubsOfOwner(const Executor& transaction, std::string_view owner_id) {
  TRY(transaction.Execute("DELETE FROM vsses WHERE owner_id = ?", owner_id));
  return {};
}

TableDefinition VssTable() {
  return {.name = std::string(kVssTable),
          .columns = ColumnsOf<Vss>(),
          .primary_key = {"id"},
          .autoincrement = true,
          // Hubs are looked up by hub ID with every status report.
          .indexes = {DeletedAtIndex(kVssTable),
                      {.name = "idx_vsses_uuid", .columns = {"uuid"}, .unique = true},
                      {.name = "idx_vsses_loomix_id", .columns = {"loomix_id"}}}};
}

TableDefinition LoomixCertTable() {
  return {.name = std::string(kLoomixCertTable),
          .columns = ColumnsOf<LoomixCert>(),
          .primary_key = {"id"},
          .autoincrement = true};
}

}  // namespace velmor::admin
