#include "net/sql/sql_server/driver.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "net/sql/markers.h"
#include "net/sql/sql_server/link.h"
#include "net/sql/sql_server/values.h"

namespace velmor::sql_server {
namespace {

using sql::Dialect;

// What the server's own clients set, and what indexed views and filtered indexes depend on.
constexpr std::string_view kSessionOptions =
    "SET ANSI_NULLS, ANSI_NULL_DFLT_ON, ANSI_PADDING, ANSI_WARNINGS, CONCAT_NULL_YIELDS_NULL, "
    "QUOTED_IDENTIFIER ON";

std::string ReplaceForeignMarkers(std::string_view text) {
  size_t position = 0;
  return sql::RewriteMarkers(text, Dialect::kSqlServer, [&](std::string_view marker) {
    if (marker == "?") return sql::Marker(Dialect::kSqlServer, ++position);
    const bool numbered = marker.starts_with('$') && IsAllDigits(marker.substr(1));
    return numbered ? fmt::format("@p{}", marker.substr(1)) : std::string(marker);
  });
}

struct Session {
  Link link;
  bool foreign_markers = false;
  // The library does not tell whether a transaction is open, so any failure spoils the session.
  bool clean = true;
};

// The server keeps the plans of texts that it has seen, so nothing is prepared beforehand.
class Request : public sql::Statement {
 public:
  Request(const Context& context, Session& session, std::string_view text)
      : context_(context),
        session_(session),
        link_(session.link.get()),
        text_(session.foreign_markers ? ReplaceForeignMarkers(text) : std::string(text)) {}

  Result<sql::Changes> Execute(const sql::Arguments& arguments) override {
    const Exchange exchange(context_);
    TRY(Send(exchange, arguments));
    TRY(Finish(exchange));
    return sql::Changes{.rows_affected = rows_affected_};
  }

  // The rows are those of the first result that has columns.
  Result<TextList> Query(const sql::Arguments& arguments) override {
    const Exchange exchange(context_);
    TRY(Send(exchange, arguments));
    while (TRY(NextResult(exchange)) && dbnumcols(link_) == 0) {
    }

    TextList names;
    for (int column = 1; pending_ && column <= dbnumcols(link_); ++column) {
      names.emplace_back(dbcolname(link_, column));
    }
    return names;
  }

  Result<bool> Next() override {
    const Exchange exchange(context_);
    if (pending_ && TRY(NextRow(exchange))) return true;
    TRY(Finish(exchange));
    return false;
  }

  Result<List> Scan() override {
    List values;
    for (int column = 1; column <= dbnumcols(link_); ++column) {
      values.push_back(TRY(DecodeColumn(link_, column)));
    }
    return values;
  }

 private:
  Status Send(const Exchange& exchange, const sql::Arguments& arguments) {
    TRY(context_.Check());
    TRY(sql::CheckText(text_));
    if (!std::exchange(session_.clean, false)) return sql::kErrBadConnection;
    pending_ = true;
    rows_affected_ = 0;

    if (arguments.values.empty()) {
      TRY(exchange.Check(dbcmd(link_, text_.c_str())));
      TRY(exchange.Check(dbsqlsend(link_)));
    } else {
      TRY(SendCall(exchange, arguments));
    }
    return exchange.Check(dbsqlok(link_));
  }

  Status SendCall(const Exchange& exchange, const sql::Arguments& arguments) {
    std::vector<std::pair<std::string, Parameter>> parameters = TRY(NameParameters(arguments));
    TextList declarations;
    for (const auto& [name, parameter] : parameters) {
      declarations.push_back(fmt::format("{} {}", name, parameter.declaration));
    }
    Parameter statement = TRY(EncodeValue(text_));
    Parameter declared = TRY(EncodeValue(Join(declarations, ",")));
    parameters.insert(parameters.begin(),
                      {{"@stmt", std::move(statement)}, {"@params", std::move(declared)}});

    TRY(exchange.Check(dbrpcinit(link_, "sp_executesql", 0)));
    for (auto& [name, parameter] : parameters) {
      if (parameter.data.empty()) continue;
      TRY(exchange.Check(dbrpcparam(link_, name.c_str(), 0, parameter.type, -1,
                                    static_cast<DBINT>(parameter.data.size()),
                                    reinterpret_cast<BYTE*>(parameter.data.data()))));
    }
    return exchange.Check(dbrpcsend(link_));
  }

  // Names may come from outside and are written into the declarations, so only those are taken
  // that the statement itself mentions.
  Result<std::vector<std::pair<std::string, Parameter>>> NameParameters(
      const sql::Arguments& arguments) const {
    const bool named = !arguments.names.empty();
    const TextList mentioned =
        sql::PositionalText(text_, Dialect::kSqlServer, arguments.names).order;
    std::vector<std::pair<std::string, Parameter>> parameters;
    for (size_t index = 0; index < arguments.values.size(); ++index) {
      if (named && std::ranges::count(mentioned, arguments.names[index]) == 0) continue;
      Parameter parameter = TRY(EncodeValue(arguments.values[index]));
      parameters.emplace_back(
          named ? "@" + arguments.names[index] : sql::Marker(Dialect::kSqlServer, index + 1),
          std::move(parameter));
    }
    return parameters;
  }

  Result<bool> NextResult(const Exchange& exchange) {
    const RETCODE code = dbresults(link_);
    TRY(exchange.Check(code));
    pending_ = code != NO_MORE_RESULTS;
    session_.clean = !pending_;
    return pending_;
  }

  Result<bool> NextRow(const Exchange& exchange) {
    const STATUS code = dbnextrow(link_);
    TRY(exchange.Check(code));
    return code != NO_MORE_ROWS;
  }

  // Reads to the end of the reply, where an error may still wait.
  Status Finish(const Exchange& exchange) {
    while (pending_ && TRY(NextResult(exchange))) {
      while (TRY(NextRow(exchange))) TRY(context_.Check());
      rows_affected_ += std::max(dbcount(link_), 0);
    }
    return {};
  }

  Context context_;
  Session& session_;
  DBPROCESS* link_;
  std::string text_;
  bool pending_ = false;  // Some of the reply is still to be read.
  int64_t rows_affected_ = 0;
};

class ServerConnection : public sql::Connection {
 public:
  explicit ServerConnection(Session session) : session_(std::move(session)) {}

  Result<std::unique_ptr<sql::Statement>> Prepare(const Context& context, std::string_view text,
                                                  const TextList& /*names*/) override {
    return std::make_unique<Request>(context, session_, text);
  }

  Status Run(const Context& context, std::string_view text) override {
    TRY(Request(context, session_, text).Execute({}));
    return {};
  }

  bool IsReusable() override {
    return session_.clean && sql::IsQuiet(dbiordesc(session_.link.get()));
  }

 private:
  Session session_;
};

}  // namespace

Result<sql::Connector> NewConnector(Settings settings, const sql::TlsMaterial& tls) {
  if (tls.identity) return Error("mssql: client certificates are not supported");
  const sql::TlsFiles files = TRY(sql::TlsFiles::Create(tls));
  if (tls.roots || settings.roots_file.empty()) settings.roots_file = files.RootsPath();

  return sql::Connector([settings = std::move(settings), files](
                            const Context& context) -> Result<std::unique_ptr<sql::Connection>> {
    Link link = TRY(LogIn(context, settings, files));
    auto connection =
        std::make_unique<ServerConnection>(Session{std::move(link), settings.foreign_markers});
    TRY(connection->Run(context, kSessionOptions));
    return connection;
  });
}

}  // namespace velmor::sql_server
