// Managed hubs: the hubs that report to this coordinator, its own among them. A record keeps the
// hub's certificate with its PKCS#12 file encrypted, the users allowed on it and a map of texts
// with its addresses, settings, ledger credential and last status. Every certificate ever made for
// a hub is kept by fingerprint.

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/coordinator/hub_status.h"
#include "services/admin/store/database.h"
#include "services/admin/store/model.h"
#include "value/record.h"

namespace velmor::admin {

// A certificate and its PKCS#12 key store (base64), as key-pair generation makes them.
struct HubKeyPair {
  std::string public_key;
  std::string pkcs12;
  std::string fingerprint;
};

// Makes a key pair protected by a password, with its fingerprint when asked. No password, no pair.
using KeyPairGenerator =
    std::function<Result<std::optional<HubKeyPair>>(std::string_view password, bool fingerprint)>;

// The property map of a hub: texts by key, stored as a JSON object.
class VssProperty {
 public:
  std::string Host() const { return Text("host"); }
  void SetHost(std::string_view host) { map_["host"] = host; }
  std::string VssId() const { return Text("vssId"); }
  void SetVssId(std::string_view id) { map_["vssId"] = id; }
  std::string IPv4Addr() const { return Text("ipv4Addr"); }
  void SetIPv4Addr(const std::optional<std::string>& address) { SetOrRemove("ipv4Addr", address); }
  std::string IPv6Addr() const { return Text("ipv6Addr"); }
  void SetIPv6Addr(const std::optional<std::string>& address) { SetOrRemove("ipv6Addr", address); }

  bool UseBlockChain() const { return Flag("useBlockChain"); }
  void SetUseBlockChain(bool on) { SetFlag("useBlockChain", on); }
  bool ClientCertificateEnabled() const { return Flag("useClientCert"); }
  void SetClientCertificateEnabled(bool on) { SetFlag("useClientCert", on); }
  bool AccessibleAllUsers() const { return Flag("accessibleAllUsers"); }
  void SetAccessibleAllUsers(bool on) { SetFlag("accessibleAllUsers", on); }
  bool SensorBlockEnabled() const { return Flag("isSensorBlockEnabled"); }
  void SetSensorBlockEnabled(bool on) { SetFlag("isSensorBlockEnabled", on); }
  bool ActionResultBlockEnabled() const { return Flag("isActionResultBlockEnabled"); }
  void SetActionResultBlockEnabled(bool on) { SetFlag("isActionResultBlockEnabled", on); }
  bool ActionStepsBlockEnabled() const { return Flag("isActionStepsBlockEnabled"); }
  void SetActionStepsBlockEnabled(bool on) { SetFlag("isActionStepsBlockEnabled", on); }

  // None when there is no status, or it does not decode.
  std::optional<coordinator::VssStatus> ServerStatus() const;
  // None removes it. False, changing nothing, when it cannot be encoded.
  bool SetServerStatus(const std::optional<coordinator::VssStatus>& status);

  std::map<std::string, std::string>& Map() { return map_; }
  const std::map<std::string, std::string>& Map() const { return map_; }

 private:
  std::string Text(const std::string& key) const;
  bool Flag(const std::string& key) const;
  void SetFlag(const std::string& key, bool on) { map_[key] = on ? "true" : "false"; }
  void SetOrRemove(const std::string& key, const std::optional<std::string>& value);

  std::map<std::string, std::string> map_;
};

struct Vss : ModelFields {
  std::string uuid;
  std::string name;
  std::string org_id;
  std::string owner_id;
  SqlBlob property;
  std::string public_key;
  std::string fingerprint;
  SqlBlob private_key;
  std::optional<std::string> users;
  std::string loomix_id;
  std::string loomix_account_id;
  std::string loomix_version;
  // Until when a hub that registered itself waits for its activation; none once active.
  std::optional<Time> need_activated_until;

  static constexpr std::tuple kColumns = std::tuple_cat(
      kModelColumns,
      std::tuple{Column("uuid", &Vss::uuid), Column("name", &Vss::name),
                 Column("org_id", &Vss::org_id), Column("owner_id", &Vss::owner_id),
                 Column("property", &Vss::property), Column("public_key", &Vss::public_key, "text"),
                 Column("fingerprint", &Vss::fingerprint), Column("private_key", &Vss::private_key),
                 Column("users", &Vss::users, "text"), Column("loomix_id", &Vss::loomix_id),
                 Column("loomix_account_id", &Vss::loomix_account_id),
                 Column("loomix_version", &Vss::loomix_version),
                 Column("need_activated_until", &Vss::need_activated_until)});

  // A new record with a random UUID; not stored.
  static Vss Make(std::string name, std::string org_id, std::string owner_id);

  VssProperty GetProperty() const;
  // Leaves `property` as it was when the map cannot be encoded.
  void PutProperty(const VssProperty& map);

  // The ledger credential in the map, decrypted; empty when there is none or it does not decrypt.
  // `salt` is the installation's hub-key salt.
  std::string BlockchainCredential(const VssProperty& property, std::string_view salt) const;
  // None or empty removes it. False, changing nothing, without organisation or UUID.
  bool SetBlockchainCredential(VssProperty& property, const std::optional<std::string>& credential,
                               std::string_view salt) const;

  // Makes a key pair whose password is the hub's identifier and records its certificate through
  // `transaction`. None, and no row, without an identifier. The record itself is not changed.
  Result<std::optional<HubKeyPair>> GenerateKeyPair(const Executor& transaction,
                                                    const KeyPairGenerator& generate) const;
  // Records the certificate of a pair made for this hub beforehand; nothing without fingerprint.
  Status FileCertificate(const Executor& transaction, const HubKeyPair& pair) const;
  // None when a part is missing or does not decrypt.
  std::optional<HubKeyPair> GetKeyPair(std::string_view salt) const;
  // None, or a pair without fingerprint, clears only the private key.
  void SetKeyPair(const std::optional<HubKeyPair>& pair, std::string_view salt);

  std::vector<std::string> GetAccessibleUsers() const;
  void SetAccessibleUsers(const std::vector<std::string>& users);
};

struct LoomixCert {
  int64_t id = 0;
  std::string fingerprint;
  std::string certificate;
  std::string loomix_id;

  static constexpr std::tuple kColumns{Column("id", &LoomixCert::id),
                                       Column("fingerprint", &LoomixCert::fingerprint),
                                       Column("certificate", &LoomixCert::certificate, "text"),
                                       Column("loomix_id", &LoomixCert::loomix_id)};
};

inline constexpr std::string_view kVssTable = "vsses";
inline constexpr std::string_view kLoomixCertTable = "loomix_certs";

TableDefinition VssTable();
TableDefinition LoomixCertTable();

// The SQL condition of the records that are managed hubs: those without owner.
inline constexpr std::string_view kManagedHubCondition = "(owner_id = '' OR owner_id IS NULL)";

// The live managed hub of that hub ID (store/identity.h), the oldest if there were more; none when
// there is none.
Result<std::optional<Vss>> FindManagedHub(const Executor& database, std::string_view hub_id);
// The same among the live records that meet `condition` (SQL without arguments).
Result<std::optional<Vss>> FindVssByHubId(const Executor& database, std::string_view hub_id,
                                          std::string_view condition);

// Live records that meet `condition` (SQL with bound `arguments`), in the order of `order`.
Result<std::vector<Vss>> SelectVss(const Executor& database, std::string_view condition,
                                   const Arguments& arguments = {}, std::string_view order = "id");

// Stamps the times and inserts the record, which then has its key.
Status InsertVss(const Executor& database, Vss& vss);
// Stamps the change time and writes every column of the record.
Status SaveVss(const Executor& database, Vss& vss);
// Marks the record deleted.
Status DeleteVss(const Executor& database, int64_t id);
// Stamps the change time and writes the record's property alone, so that what others wrote to the
// row's other columns meanwhile stays; in the change that read the property it replaces.
Status SaveVssProperty(const Executor& transaction, Vss& vss);
// The version of the hub's programs, as its last login gave it.
Status SaveHubVersion(const Executor& database, int64_t id, std::string_view version);
// Removes the records of every hub that the user owns; for the user's removal, in its change.
Status DeleteHubsOfOwner(const Executor& transaction, std::string_view owner_id);

}  // namespace velmor::admin
