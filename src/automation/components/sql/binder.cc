/*
 * Turns a component's properties into a shared pool of database connections. OpenDatabase builds a
 * cache key from the settings and hands PoolCache a callback, which runs NewConnector if no open
 * pool is found under that key. NewConnector gives a DSN straight to the driver. Without one, the
 * three servers read host, login and parameters through ReadLogin and, unless encryption is off,
 * certificates through ReadTlsMaterial. So the checks on the properties here run before a
 * connection is tried.
 */
#include "automation/components/sql/binder.h"

#include "automation/components/sql/pool_cache.h"
#include "base/crypto/digest.h"
#include "base/crypto/pem.h"
#include "base/crypto/private_key.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/address.h"
#include "net/sql/mysql/driver.h"
#include "net/sql/postgres/driver.h"
#include "net/sql/sql_server/driver.h"
#include "net/sql/sqlite/driver.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

constexpr uint16_t kSqlServerPort = 1433;
constexpr uint16_t kMysqlPort = 3306;
constexpr uint16_t kPostgresPort = 5432;
constexpr int kMysqlLargestPacket = 64 * 1024 * 1024;

// All that "DSN" stands in for.
constexpr std::string_view kConnectionProperties[] = {"Host",
                                                      "Port",
                                                      "Username",
                                                      "Password",
                                                      "Database",
                                                      "Encrypt",
                                                      "TrustServerCertificate",
                                                      "Timezone",
                                                      "TLS",
                                                      "SSLMode",
                                                      "Params",
                                                      "Certificate",
                                                      "PrivateKey",
                                                      "PrivateKeyPassword",
                                                      "RootCA",
                                                      "Filename"};

// Differs whenever anything differs that a connection is made from.
std::string ConnectionKey(const Properties& properties) {
  // NewConnector ignores the properties listed above when there is a DSN, so the DSN alone then
  // decides the digest.
  std::string settings = properties.GetStringDefault("DSN");
  if (settings.empty()) {
    for (const std::string_view name : kConnectionProperties) {
      const std::optional<std::string> text = properties.GetString(name);
      // The length marks where a text ends. A Host of "a Port=1:5" adds " Host=10:a Port=1:5",
      // which cannot be mistaken for Host "a" with Port "5", giving " Host=1:a Port=1:5".
      if (text) settings += fmt::format(" {}={}:{}", name, text->size(), *text);
    }
  }
  return crypto::HexDigest(crypto::Hash::kSha256, settings);
}

// What all three servers are told.
struct Login {
  std::string host;
  std::optional<uint16_t> port;
  std::string user;
  std::string password;
  std::string database;
  std::map<std::string, std::string> parameters;
};

// A positive Port wins, and a missing one counts as `default_port`. A Port of zero or less asks
// for the port to be taken from Host: "db:1500" then gives host "db" and port 1500.
Result<Login> ReadLogin(const Properties& properties, uint16_t default_port) {
  Login login;
  const std::string host = TRY(properties.GetStringRequired("Host"));
  login.host = Trim(host, "[]");
  if (const int64_t port = properties.GetIntDefault("Port", default_port); port > 0) {
    // Checked while still 64 bits wide, as 65536 would become 0 in a uint16_t.
    if (port > UINT16_MAX) return Errorf("invalid port {}", port);
    login.port = port;
  } else if (const Result<net::HostPort> address = net::SplitHostPort(host)) {
    // The split works on the untrimmed Host, because the brackets in "[::1]:1500" tell the address
    // from the port. If it fails, the trimmed host stays and the port is empty.
    login.host = address->host;
    login.port = TRY(ParseInt<uint16_t>(address->port), "invalid port");
  }

  login.user = properties.GetStringDefault("Username");
  if (!login.user.empty()) login.password = properties.GetStringDefault("Password");
  login.database = properties.GetStringDefault("Database");
  for (const auto& [key, value] : properties.Get("Params").Members()) {
    login.parameters[key] = val::String(value);
  }
  return login;
}

Result<sql::TlsMaterial> ReadTlsMaterial(const Properties& properties) {
  sql::TlsMaterial material;
  if (const std::string roots = properties.GetStringDefault("RootCA"); !roots.empty()) {
    material.roots = roots;
  }

  const std::string certificate = properties.GetStringDefault("Certificate");
  if (certificate.empty()) return material;
  // Without a PrivateKey the certificate's own text is searched for the key, so one PEM text can
  // serve for both.
  const std::string key =
      TRY(crypto::NormalizePrivateKey(
              properties.GetStringDefault("PrivateKey", certificate, ValidateRequired),
              properties.GetStringDefault("PrivateKeyPassword")),
          "failed to normalize private key");

  // Either text may hold both parts, and the libraries would stumble over an encrypted key.
  net::KeyPair& identity = material.identity.emplace();
  for (const crypto::PemBlock& block : crypto::DecodePem(certificate)) {
    if (block.type == "CERTIFICATE") identity.certificate += crypto::EncodePem(block);
  }
  for (const crypto::PemBlock& block : crypto::DecodePem(key)) {
    // Also matches types such as "RSA PRIVATE KEY" and "EC PRIVATE KEY".
    if (block.type.ends_with("PRIVATE KEY")) identity.key += crypto::EncodePem(block);
  }

  // Made and thrown away, so that a certificate and key that do not work together fail here and
  // not at the first login. A Certificate of "none" holds no PEM block, leaves the identity empty
  // and ends here too.
  const Result<net::TlsContext> trial =
      net::TlsContext::ForClient({.roots = "", .identity = identity});
  if (!trial) return trial.error().Wrap("failed to make cert and key");
  return material;
}

Result<sql::Connector> ConnectSqlServer(const Properties& properties) {
  const Login login = TRY(ReadLogin(properties, kSqlServerPort));
  const std::string encrypt =
      properties.GetStringDefault("Encrypt", "false", In({"disable", "true", "false"}));
  const bool trust = properties.GetBoolDefault("TrustServerCertificate", false);

  sql_server::Parameters parameters = {{"server", login.host},
                                       {"user id", login.user},
                                       {"password", login.password},
                                       {"encrypt", encrypt},
                                       {"trustservercertificate", trust ? "true" : "false"}};
  if (login.port) parameters["port"] = std::to_string(*login.port);
  if (!login.database.empty()) parameters["database"] = login.database;
  // emplace keeps what is already there, so Params can add settings but not change those above.
  // Lower case makes "Encrypt" meet "encrypt"; otherwise the driver could be told something other
  // than what the test on `encrypt` below goes by.
  for (const auto& [key, value] : login.parameters) parameters.emplace(AsciiLower(key), value);

  const sql_server::Settings settings = TRY(sql_server::Settings::From(parameters));
  if (encrypt == "disable") return sql_server::NewConnector(settings);
  return sql_server::NewConnector(settings, TRY(ReadTlsMaterial(properties)));
}

Result<sql::Connector> ConnectMysql(const Properties& properties) {
  const Login login = TRY(ReadLogin(properties, kMysqlPort));
  const Validator is_mode = In({"true", "false", "skip-verify", "preferred"});
  // The port is 3306 even when ReadLogin left it empty, unlike the other two servers, where an
  // empty port is left out.
  mysql::Dsn dsn{.user = login.user,
                 .password = login.password,
                 .host = login.host,
                 .port = login.port.value_or(kMysqlPort),
                 .database = login.database,
                 .parameters = {{"charset", "utf8mb4"},
                                {"loc", properties.GetStringDefault("Timezone", "UTC")},
                                {"maxAllowedPacket", std::to_string(kMysqlLargestPacket)},
                                {"parseTime", "true"},
                                {"tls", properties.GetStringDefault("TLS", "preferred", is_mode)}}};
  // Here Params do replace the defaults, the opposite of the other two servers.
  for (const auto& [key, value] : login.parameters) dsn.parameters[key] = value;

  // Asks the finished DSN and not the TLS property, since a "tls" among Params may have replaced
  // it.
  if (dsn.Parameter("tls") == "false") return mysql::NewConnector(dsn);
  return mysql::NewConnector(dsn, TRY(ReadTlsMaterial(properties)));
}

Result<sql::Connector> ConnectPostgres(const Properties& properties) {
  const Login login = TRY(ReadLogin(properties, kPostgresPort));
  const std::string mode = properties.GetStringDefault(
      "SSLMode", "prefer",
      In({"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}));

  postgres::Settings settings = {
      {"host", login.host},       {"port", login.port ? std::to_string(*login.port) : ""},
      {"user", login.user},       {"password", login.password},
      {"dbname", login.database}, {"client_encoding", "UTF8"},
      {"sslmode", mode}};
  // Empty settings go before Params come in, so Params can supply a missing port or dbname, while
  // insert leaves the settings that remain, sslmode among them, as they are.
  std::erase_if(settings, [](const auto& setting) { return setting.second.empty(); });
  settings.insert(login.parameters.begin(), login.parameters.end());

  if (mode == "disable") return postgres::NewConnector(settings);
  return postgres::NewConnector(settings, TRY(ReadTlsMaterial(properties)));
}

Result<sql::Connector> NewConnector(const Helper& helper, sql::Dialect dialect) {
  const Properties& properties = helper.GetProperties();
  const std::string dsn = properties.GetStringDefault("DSN");
  switch (dialect) {
    case sql::Dialect::kSqlServer:
      if (dsn.empty()) return ConnectSqlServer(properties);
      return sql_server::NewConnector(TRY(sql_server::Settings::Parse(dsn)));
    case sql::Dialect::kMysql:
      if (dsn.empty()) return ConnectMysql(properties);
      return mysql::NewConnector(TRY(mysql::Dsn::Parse(dsn)));
    case sql::Dialect::kPostgres:
      if (dsn.empty()) return ConnectPostgres(properties);
      return postgres::NewConnector(TRY(postgres::ParseDsn(dsn)));
    case sql::Dialect::kSqlite:
      // SQLite has no login to read and goes on below the switch.
      break;
  }
  if (!dsn.empty()) return sqlite::NewDsnConnector(dsn);
  const std::string filename = TRY(properties.GetStringRequired("Filename"));
  return sqlite::NewFileConnector(helper.DataCanonicalPath(filename));
}

}  // namespace

Result<std::shared_ptr<sql::Pool>> OpenDatabase(Helper& helper, sql::Dialect dialect) {
  const Properties& properties = helper.GetProperties();
  // The dialect has to be in the key: the same Host without a Port means 3306 for MySQL and 5432
  // for PostgreSQL, yet gives the same digest.
  const std::string key = fmt::format("{}#{}#{}", helper.PropertyStoragePath(""),
                                      static_cast<int>(dialect), ConnectionKey(properties));
  // Connect calls the lambda before it returns and does not keep it, so capturing by reference is
  // enough.
  return TRY(helper.GetGeneralManager<PoolCache>())
      ->Connect(helper.GetContext(), key, properties.GetStringDefault("StartupSQL"),
                [&] { return NewConnector(helper, dialect); });
}

}  // namespace velmor::action
