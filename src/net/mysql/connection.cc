#include "net/mysql/connection.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <map>

#include "base/duration_text.h"
#include "base/handle.h"
#include "base/text.h"

namespace velmor::mysql {
namespace {

constexpr Duration kDefaultTimeout = 30s;

Error ServerError(unsigned number, const char* state, const char* message) {
  const Error error = Errorf("Error {} ({}): {}", number, state, message);
  return number == ER_DUP_ENTRY ? error.WithKind(kErrDuplicate) : error;
}

Error StatementError(MYSQL_STMT* statement) {
  return ServerError(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                     mysql_stmt_error(statement));
}

Status SetTimeout(MYSQL* handle, mysql_option option, const std::string& text) {
  const Duration timeout = text.empty() ? kDefaultTimeout : TRY(ParseDuration(text));
  const unsigned seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
  mysql_options(handle, option, &seconds);
  return {};
}

Status Configure(MYSQL* handle, const Dsn& dsn) {
  TRY(SetTimeout(handle, MYSQL_OPT_CONNECT_TIMEOUT, dsn.Parameter("timeout")));
  TRY(SetTimeout(handle, MYSQL_OPT_READ_TIMEOUT, dsn.Parameter("readTimeout")));
  TRY(SetTimeout(handle, MYSQL_OPT_WRITE_TIMEOUT, dsn.Parameter("writeTimeout")));

  const unsigned protocol = dsn.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  const unsigned server_may_ask_for_files = 0;
  mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &server_may_ask_for_files);
  const std::string charset(Cut(dsn.Parameter("charset"), ",").before);
  mysql_options(handle, MYSQL_SET_CHARSET_NAME, charset.empty() ? "utf8mb4" : charset.c_str());

  const std::string tls = dsn.Parameter("tls");
  if (tls.empty() || tls == "false") return {};
  if (tls != "true" && tls != "skip-verify" && tls != "preferred") {
    return Errorf("invalid value for tls: {}", Quote(tls));
  }
  const my_bool enforce = 1;
  const my_bool verify = tls == "true" ? 1 : 0;
  mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &enforce);
  mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  return {};
}

MYSQL_BIND TextBinding(const char* data, size_t size) {
  MYSQL_BIND binding{};
  binding.buffer_type = MYSQL_TYPE_STRING;
  binding.buffer = const_cast<char*>(data);
  binding.buffer_length = size;
  return binding;
}

// Each row is fetched without room, which tells the lengths, and then column by column.
Result<std::vector<Row>> FetchRows(MYSQL_STMT* statement) {
  std::vector<Row> rows;
  const unsigned count = mysql_stmt_field_count(statement);
  if (count == 0) return rows;

  const ScopeExit free_result([&] { mysql_stmt_free_result(statement); });
  std::vector<unsigned long> lengths(count);
  std::vector<MYSQL_BIND> probes(count, TextBinding(nullptr, 0));
  for (unsigned column = 0; column < count; ++column) probes[column].length = &lengths[column];
  if (mysql_stmt_bind_result(statement, probes.data()) != 0) return StatementError(statement);

  for (int code = 0; (code = mysql_stmt_fetch(statement)) != MYSQL_NO_DATA;) {
    if (code != 0 && code != MYSQL_DATA_TRUNCATED) return StatementError(statement);
    Row& row = rows.emplace_back();
    for (unsigned column = 0; column < count; ++column) {
      std::string& value = row.emplace_back(lengths[column], '\0');
      MYSQL_BIND target = TextBinding(value.data(), value.size());
      if (!value.empty() && mysql_stmt_fetch_column(statement, &target, column, 0) != 0) {
        return StatementError(statement);
      }
      lengths[column] = 0;  // A NULL in the next row would leave it as it is.
    }
  }
  return rows;
}

}  // namespace

class Connection::Session {
 public:
  Status Connect(const Dsn& dsn) {
    // Left to mysql_init(), this would race between threads.
    [[maybe_unused]] static const int kInitialised = mysql_library_init(0, nullptr, nullptr);
    handle_.reset(mysql_init(nullptr));
    TRY(Configure(handle_.get(), dsn));

    const bool local = !dsn.socket.empty();
    if (mysql_real_connect(handle_.get(), local ? "localhost" : dsn.host.c_str(), dsn.user.c_str(),
                           dsn.password.c_str(), dsn.database.c_str(), dsn.port,
                           local ? dsn.socket.c_str() : nullptr, 0) == nullptr) {
      return ServerError(mysql_errno(handle_.get()), mysql_sqlstate(handle_.get()),
                         mysql_error(handle_.get()));
    }
    // The library goes on in the clear when the server has no TLS and nothing is to be verified.
    if (dsn.Parameter("tls") == "skip-verify" && mysql_get_ssl_cipher(handle_.get()) == nullptr) {
      return Error("TLS requested but server does not support TLS");
    }
    return {};
  }

  bool IsAlive() const { return mysql_ping(handle_.get()) == 0; }

  Result<MYSQL_STMT*> Prepare(std::string_view sql) {
    if (const auto kept = statements_.find(sql); kept != statements_.end()) {
      return kept->second.get();
    }

    Statement statement(mysql_stmt_init(handle_.get()));
    if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
      return StatementError(statement.get());
    }
    return statements_.emplace(sql, std::move(statement)).first->second.get();
  }

 private:
  using Statement = Handle<MYSQL_STMT, mysql_stmt_close>;

  Handle<MYSQL, mysql_close> handle_;
  std::map<std::string, Statement, std::less<>> statements_;
};

Connection::Connection(Dsn dsn) : dsn_(std::move(dsn)) {}
Connection::~Connection() = default;

// Asking first costs a round trip, but no statement ever has to be repeated on a guess.
Result<Connection::Session*> Connection::LiveSession() {
  if (session_ && session_->IsAlive()) return session_.get();

  session_.reset();
  auto session = std::make_unique<Session>();
  TRY(session->Connect(dsn_));
  session_ = std::move(session);
  return session_.get();
}

Status Connection::Prepare(std::string_view sql) {
  TRY(TRY(LiveSession())->Prepare(sql));
  return {};
}

Result<std::vector<Row>> Connection::Run(std::string_view sql,
                                         std::span<const std::string_view> arguments) {
  MYSQL_STMT* statement = TRY(TRY(LiveSession())->Prepare(sql));
  if (const size_t expected = mysql_stmt_param_count(statement); expected != arguments.size()) {
    return Errorf("sql: expected {} arguments, got {}", expected, arguments.size());
  }

  std::vector<MYSQL_BIND> bindings;
  for (const std::string_view argument : arguments) {
    bindings.push_back(TextBinding(argument.empty() ? "" : argument.data(), argument.size()));
  }
  if (mysql_stmt_bind_param(statement, bindings.data()) != 0 ||
      mysql_stmt_execute(statement) != 0) {
    return StatementError(statement);
  }
  return FetchRows(statement);
}

}  // namespace velmor::mysql
