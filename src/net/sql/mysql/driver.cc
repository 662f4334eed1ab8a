/*
 * Opens MySQL connections through the client library's non-blocking calls. NewConnector prepares
 * what all connections share; each call of its connector then makes a ServerConnection, connects
 * it and sets the system variables. The library's start and continue functions go in pairs through
 * link_.Call together with the context, and statements prepared on a connection use the same link.
 */
#include "net/sql/mysql/driver.h"

#include <algorithm>

#include "base/duration_text.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/sql/mysql/statement.h"

namespace velmor::mysql {
namespace {

// The parameters that are no system variables. Those from "allowAllFiles" on are met with in
// connection texts that were written for other clients, and have no effect.
constexpr std::string_view kClientParameters[] = {"charset",
                                                  "clientFoundRows",
                                                  "collation",
                                                  "loc",
                                                  "maxAllowedPacket",
                                                  "multiStatements",
                                                  "parseTime",
                                                  "readTimeout",
                                                  "timeout",
                                                  "tls",
                                                  "writeTimeout",
                                                  "allowAllFiles",
                                                  "allowCleartextPasswords",
                                                  "allowNativePasswords",
                                                  "allowOldPasswords",
                                                  "checkConnLiveness",
                                                  "columnsWithAlias",
                                                  "compress",
                                                  "interpolateParams",
                                                  "rejectReadOnly"};

constexpr std::string_view kDefaultConnectTimeout = "30s";

bool IsName(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return IsAsciiAlphanumeric(c) || c == '_'; });
}

bool IsSet(const Dsn& dsn, std::string_view name) {
  return ParseBool(dsn.Parameter(name)).value_or(false);
}

// The statement that sets the system variables among the parameters; empty when there are none.
Result<std::string> VariablesStatement(const Dsn& dsn) {
  TextList assignments;
  for (const auto& [name, value] : dsn.parameters) {
    // Names go into the statement unquoted, and the collation between quotes, so both are held to
    // letters, digits and "_".
    if (!IsName(name) || (name == "collation" && !IsName(value))) {
      return Errorf("invalid parameter {}", Quote(name));
    }
    if (name == "collation") {
      assignments.push_back(fmt::format("collation_connection='{}'", value));
    } else if (std::ranges::find(kClientParameters, name) == std::end(kClientParameters)) {
      assignments.push_back(fmt::format("{}={}", name, value));
    }
  }
  // With collation=utf8mb4_bin, loc=UTC and sql_mode='ANSI' this gives "SET
  // collation_connection='utf8mb4_bin',sql_mode='ANSI'": loc is a client parameter, and the value
  // of sql_mode brings its own quotes.
  return assignments.empty() ? "" : "SET " + Join(assignments, ",");
}

Status SetTimeout(MYSQL* handle, mysql_option option, std::string_view text) {
  if (text.empty()) return {};
  // The options take whole seconds. Rounding up turns 1.5 s into 2, and keeps a limit of 200 ms
  // from becoming 0.
  const unsigned seconds =
      std::chrono::ceil<std::chrono::seconds>(TRY(ParseDuration(text))).count();
  mysql_options(handle, option, &seconds);
  return {};
}

Status SetLimits(MYSQL* handle, const Dsn& dsn) {
  TRY(SetTimeout(handle, MYSQL_OPT_CONNECT_TIMEOUT, kDefaultConnectTimeout));
  // Replaces the default just set, unless the parameter is empty, when SetTimeout leaves the
  // option alone.
  TRY(SetTimeout(handle, MYSQL_OPT_CONNECT_TIMEOUT, dsn.Parameter("timeout")));
  TRY(SetTimeout(handle, MYSQL_OPT_READ_TIMEOUT, dsn.Parameter("readTimeout")));
  TRY(SetTimeout(handle, MYSQL_OPT_WRITE_TIMEOUT, dsn.Parameter("writeTimeout")));
  if (const size_t size = ParseInt<size_t>(dsn.Parameter("maxAllowedPacket")).value_or(0)) {
    mysql_options(handle, MYSQL_OPT_MAX_ALLOWED_PACKET, &size);
  }

  // With LOAD DATA LOCAL the server names a file for the client to send. Turning this off makes
  // the library refuse.
  const unsigned server_may_ask_for_files = 0;
  mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &server_may_ask_for_files);
  return {};
}

Status SetTls(MYSQL* handle, const std::string& mode, const sql::TlsFiles& files) {
  if (mode.empty() || mode == "false") return {};
  if (mode != "true" && mode != "skip-verify" && mode != "preferred") {
    return Errorf("invalid value for tls: {}", Quote(mode));
  }

  // "skip-verify" and "preferred" get the same options here; Connect tells them apart once the
  // connection stands.
  const my_bool enforce = 1;
  const my_bool verify = mode == "true" ? 1 : 0;
  mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &enforce);
  mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  if (verify != 0) mysql_options(handle, MYSQL_OPT_SSL_CA, files.RootsPath().c_str());
  // One file serves as both certificate and key, so it has to hold the two.
  if (const std::string identity = files.IdentityPath(); !identity.empty()) {
    mysql_options(handle, MYSQL_OPT_SSL_CERT, identity.c_str());
    mysql_options(handle, MYSQL_OPT_SSL_KEY, identity.c_str());
  }
  return {};
}

class ServerConnection : public sql::Connection {
 public:
  explicit ServerConnection(DateRules dates) : dates_(dates) {}

  Status Connect(const Context& context, const Dsn& dsn, const sql::TlsFiles& files) {
    MYSQL* handle = link_.Get();
    TRY(SetLimits(handle, dsn));
    TRY(SetTls(handle, dsn.Parameter("tls"), files));
    const bool local = !dsn.socket.empty();
    // Named outright, since the library by itself takes the host "localhost" to mean the local
    // socket, even when the DSN asks for TCP.
    const unsigned protocol = local ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
    // Only the first of a list such as "utf8mb4,utf8" is used. It is copied within this
    // expression, because the text that Parameter returns is gone after it.
    const std::string charset(Cut(dsn.Parameter("charset"), ",").before);
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, charset.empty() ? "utf8mb4" : charset.c_str());

    // The first flag lets one text hold several statements; the second makes an update count the
    // rows it matched, even those that did not change.
    const unsigned long flags = (IsSet(dsn, "multiStatements") ? CLIENT_MULTI_STATEMENTS : 0) |
                                (IsSet(dsn, "clientFoundRows") ? CLIENT_FOUND_ROWS : 0);
    const MYSQL* connected = TRY(
        link_.Call(context, mysql_real_connect_start, mysql_real_connect_cont, handle,
                   local ? "localhost" : dsn.host.c_str(), dsn.user.c_str(), dsn.password.c_str(),
                   dsn.database.c_str(), dsn.port, local ? dsn.socket.c_str() : nullptr, flags));
    if (connected == nullptr) return link_.LastError();

    // The library goes on in the clear when the server has no TLS and nothing is to be verified.
    if (dsn.Parameter("tls") == "skip-verify" && mysql_get_ssl_cipher(handle) == nullptr) {
      return Error("TLS requested but server does not support TLS");
    }
    return {};
  }

  Result<std::unique_ptr<sql::Statement>> Prepare(const Context& context, std::string_view text,
                                                  const TextList& names) override {
    link_.Unblock();
    return PrepareStatement(context, link_, text, names, dates_);
  }

  Status Run(const Context& context, std::string_view text) override {
    TRY(context.Check());
    link_.Unblock();
    MYSQL* handle = link_.Get();
    int code = TRY(link_.Call(context, mysql_real_query_start, mysql_real_query_cont, handle,
                              text.data(), text.size()));
    // With multiStatements a text such as "SET @a=1; SELECT @a" has a result for each statement.
    // All must be taken up, or the library refuses the next command as out of sync. The first
    // failure ends the loop.
    while (code == 0) {
      const Handle<MYSQL_RES, mysql_free_result> rows(
          TRY(link_.Call(context, mysql_store_result_start, mysql_store_result_cont, handle)));
      // No result is normal for a statement without rows, when the field count is 0. With columns
      // but no result, the fetch has failed.
      if (!rows && mysql_field_count(handle) > 0) break;
      if (mysql_more_results(handle) == 0) return {};
      code = TRY(link_.Call(context, mysql_next_result_start, mysql_next_result_cont, handle));
    }
    return link_.LastError();
  }

  Status Begin(const Context& context) override { return Run(context, "START TRANSACTION"); }

  // The transaction flag comes from the server's last reply, kept by the library, so no round trip
  // is made. The socket is looked at as well, because a server that has since closed the
  // connection does not change that flag.
  bool IsReusable() override {
    unsigned state = 0;
    mariadb_get_infov(link_.Get(), MARIADB_CONNECTION_SERVER_STATUS, &state);
    return !link_.IsAbandoned() && (state & SERVER_STATUS_IN_TRANS) == 0 &&
           sql::IsQuiet(mysql_get_socket(link_.Get()));
  }

  std::string StopStatement() const override {
    // "KILL 42" ends the whole of connection 42, not just its statement; IsReusable is false by
    // then as well.
    return link_.IsAbandoned() ? fmt::format("KILL {}", mysql_thread_id(link_.Get())) : "";
  }

 private:
  Link link_;
  DateRules dates_;
};

}  // namespace

Result<sql::Connector> NewConnector(Dsn dsn, const sql::TlsMaterial& tls) {
  // A bad zone, parameter name or TLS material fails here, once; a bad timeout or TLS mode shows
  // only when the connector is called.
  const Zone zone = TRY(Zone::Load(dsn.Parameter("loc")), "failed to load location");
  const DateRules dates{.zone = zone, .as_times = IsSet(dsn, "parseTime")};
  const std::string variables = TRY(VariablesStatement(dsn));
  const sql::TlsFiles files = TRY(sql::TlsFiles::Create(tls));

  // The DSN is moved from only now, since the zone and the variables are read from it above.
  return sql::Connector([dsn = std::move(dsn), dates, variables, files](
                            const Context& context) -> Result<std::unique_ptr<sql::Connection>> {
    auto connection = std::make_unique<ServerConnection>(dates);
    TRY(connection->Connect(context, dsn, files));
    // These last for one server session, so every new connection has to set them; if that fails,
    // the connection is dropped and the error returned.
    if (!variables.empty()) TRY(connection->Run(context, variables));
    return connection;
  });
}

}  // namespace velmor::mysql
