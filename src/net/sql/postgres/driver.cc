/*
 * Drives libpq through its non-blocking calls, so that waits on the socket also end with the
 * caller's context. Link sends a request and reads its replies up to the null that ends it, which
 * must happen before the next request can be sent. Statements share the server's unnamed slot, so
 * preparing another on the same connection replaces the one before. Arguments and results travel
 * as text, encoded and decoded by the types the server reports.
 */
#include "net/sql/postgres/driver.h"

#include <libpq-fe.h>
#include <poll.h>

#include <vector>

#include "base/handle.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/sql/markers.h"
#include "net/sql/postgres/settings.h"
#include "net/sql/postgres/values.h"

namespace velmor::postgres {
namespace {

constexpr int kDefaultConnectSeconds = 30;

// The one statement that the server keeps without a name, until the next takes its place.
constexpr const char* kUnnamed = "";

using Reply = Handle<PGresult, PQclear>;

Error ReplyError(const PGresult* reply) {
  const char* state = PQresultErrorField(reply, PG_DIAG_SQLSTATE);
  const char* severity = PQresultErrorField(reply, PG_DIAG_SEVERITY);
  const char* message = PQresultErrorField(reply, PG_DIAG_MESSAGE_PRIMARY);
  // Errors that the library raises itself, such as a lost connection, carry no such fields, so its
  // own message is used.
  if (state == nullptr || severity == nullptr || message == nullptr) {
    return Error(Join(SplitWords(PQresultErrorMessage(reply)), " "));
  }
  return Errorf("{}: {} (SQLSTATE {})", severity, message, state);
}

// The library's handle, driven through the calls that never block.
class Link {
 public:
  PGconn* Get() const { return handle_.get(); }

  Status Connect(const Context& context, const Settings& keywords) {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    int seconds = kDefaultConnectSeconds;
    for (const auto& [key, value] : keywords) {
      keys.push_back(key.c_str());
      values.push_back(value.c_str());
      // The library does not apply connect_timeout to a connection that is polled, so the limit is
      // enforced here. Zero or less means no limit.
      if (key == "connect_timeout") seconds = TRY(ParseInt<int>(value), "invalid connect_timeout");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    const Deadline limit = seconds > 0 ? DeadlineAfter(seconds * 1s) : kNoDeadline;
    handle_.reset(PQconnectStartParams(keys.data(), values.data(), /*expand_dbname=*/0));
    // By default the library prints the server's notices to stderr.
    PQsetNoticeProcessor(
        Get(), [](void*, const char*) {}, nullptr);
    // The library wants the first wait to be for writing, before PQconnectPoll() is called at all.
    // The socket is asked for again in each round, because it can change when another address is
    // tried.
    for (auto state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;
         state = PQconnectPoll(Get())) {
      // Also true for a null handle, which the library returns when it has no memory.
      if (PQstatus(Get()) == CONNECTION_BAD) return LastError();
      const short event = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      TRY(context.WaitForDescriptor(PQsocket(Get()), event, limit));
    }
    return PQsetnonblocking(Get(), 1) == 0 ? Status() : LastError();
  }

  // Sends the request that `queue`, one of the library's "PQsend" functions, makes.
  template <typename Queue, typename... Arguments>
  Status Send(const Context& context, Queue queue, Arguments... arguments) {
    TRY(context.Check());
    if (queue(Get(), arguments...) == 0) return LastError();
    while (const int left = PQflush(Get())) {
      if (left < 0) return LastError();
      // Waits for input as well: a server that is stuck sending replies may stop reading, and then
      // neither side would get on unless the input is consumed here.
      TRY(Pump(context, POLLIN | POLLOUT));
    }
    return {};
  }

  // The request's next reply, and null after its last. An error comes when the request has ended.
  Result<Reply> Receive(const Context& context) {
    // An error is held back until the null reply has been read, so that the connection is ready
    // for another request when the caller hears of it.
    std::optional<Error> refusal;
    while (true) {
      while (PQisBusy(Get()) != 0) {
        if (const Status pumped = Pump(context, POLLIN); !pumped) {
          // If the connection breaks after the server has refused, the refusal is the more useful
          // error.
          return refusal.value_or(pumped.error());
        }
      }

      Reply reply(PQgetResult(Get()));
      if (!reply && refusal) return *refusal;
      if (!reply) return reply;
      switch (PQresultStatus(reply.get())) {
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
          // The request is left unfinished here. The transaction status then stays active, so
          // IsReusable turns the connection down.
          return Error("COPY to or from the client is not supported");
        case PGRES_FATAL_ERROR:
        case PGRES_BAD_RESPONSE:
          if (!refusal) refusal = ReplyError(reply.get());
          break;
        default:
          return reply;
      }
    }
  }

  // Reads to the end of the request, and gives its last reply.
  Result<Reply> Finish(const Context& context) {
    Reply last;
    while (Reply reply = TRY(Receive(context))) last = std::move(reply);
    return last;
  }

 private:
  Status Pump(const Context& context, short events) {
    TRY(context.WaitForDescriptor(PQsocket(Get()), events));
    return PQconsumeInput(Get()) != 0 ? Status() : LastError();
  }

  Error LastError() const { return Error(Join(SplitWords(PQerrorMessage(Get())), " ")); }

  Handle<PGconn, PQfinish> handle_;
};

class PreparedStatement : public sql::Statement {
 public:
  PreparedStatement(const Context& context, Link& link, sql::PositionalText text)
      : context_(context), link_(link), text_(std::move(text)) {}

  Status Prepare() {
    // No parameter types are given, so the server infers them. The describe request then asks what
    // it chose, which Start needs to encode the arguments.
    TRY(link_.Send(context_, PQsendPrepare, kUnnamed, text_.text.c_str(), 0, nullptr));
    TRY(link_.Finish(context_));
    TRY(link_.Send(context_, PQsendDescribePrepared, kUnnamed));
    description_ = TRY(link_.Finish(context_));
    return {};
  }

  Result<sql::Changes> Execute(const sql::Arguments& arguments) override {
    TRY(Start(arguments));
    const Reply reply = TRY(link_.Finish(context_));
    // A command that counts no rows, such as CREATE TABLE, gives an empty text, which becomes 0;
    // after an UPDATE of three rows it is "3".
    return sql::Changes{.rows_affected = ParseInt(PQcmdTuples(reply.get())).value_or(0)};
  }

  // It waits for the first reply, which is where the server refuses the arguments.
  Result<TextList> Query(const sql::Arguments& arguments) override {
    TRY(Start(arguments));
    // Kept for Next, as it may already hold the first row.
    first_ = TRY(link_.Receive(context_));

    TextList names;
    for (int column = 0; column < PQnfields(description_.get()); ++column) {
      names.emplace_back(PQfname(description_.get(), column));
    }
    return names;
  }

  Result<bool> Next() override {
    row_ = first_ ? std::move(first_) : TRY(link_.Receive(context_));
    // In single-row mode a row comes as a reply of its own, and the rows end with an empty reply
    // of another status. Finish then reads up to the null, which also brings out an error that
    // arrives late.
    if (PQresultStatus(row_.get()) == PGRES_SINGLE_TUPLE) return true;
    TRY(link_.Finish(context_));
    return false;
  }

  Result<List> Scan() override {
    const PGresult* row = row_.get();
    List values(PQnfields(row));
    for (int column = 0; column < PQnfields(row); ++column) {
      // A null keeps the default Value. It has to be checked for, because PQgetvalue() gives an
      // empty string for a null too.
      if (PQgetisnull(row, 0, column) != 0) continue;
      values[column] = TRY(DecodeValue(PQgetvalue(row, 0, column), PQftype(row, column)));
    }
    return values;
  }

 private:
  Status Start(const sql::Arguments& arguments) {
    const int count = PQnparams(description_.get());
    const List values = TRY(text_.Arrange(arguments, count));
    // Owns the strings that the pointers below refer to. It has its full size from the start,
    // since growing it could move short strings.
    std::vector<std::optional<std::string>> texts(count);
    std::vector<const char*> pointers(count);
    for (int index = 0; index < count; ++index) {
      texts[index] = TRY(EncodeValue(values[index], PQparamtype(description_.get(), index)));
      // A null pointer is how the library is given an SQL NULL.
      pointers[index] = texts[index] ? texts[index]->c_str() : nullptr;
    }

    // Single-row mode can be chosen only right after the query is queued, before a reply is read,
    // so both calls are made as one step. Without it the library would hold the whole result in
    // memory before giving the first row.
    const auto queue = [&](PGconn* handle) {
      return PQsendQueryPrepared(handle, kUnnamed, count, pointers.data(), nullptr, nullptr, 0) &&
             PQsetSingleRowMode(handle);
    };
    return link_.Send(context_, queue);
  }

  Context context_;
  // Belongs to the connection, which must outlive the statement.
  Link& link_;
  sql::PositionalText text_;
  Reply description_;
  Reply first_;
  Reply row_;
};

class ServerConnection : public sql::Connection {
 public:
  Status Connect(const Context& context, const Settings& keywords) {
    return link_.Connect(context, keywords);
  }

  Result<std::unique_ptr<sql::Statement>> Prepare(const Context& context, std::string_view text,
                                                  const TextList& names) override {
    TRY(sql::CheckText(text));
    auto statement = std::make_unique<PreparedStatement>(
        context, link_, sql::PositionalText(text, sql::Dialect::kPostgres, names));
    TRY(statement->Prepare());
    return statement;
  }

  Status Run(const Context& context, std::string_view text) override {
    TRY(sql::CheckText(text));
    // The copy supplies the terminating zero that a string_view need not have, and it lives until
    // Send has returned.
    TRY(link_.Send(context, PQsendQuery, std::string(text).c_str()));
    TRY(link_.Finish(context));
    return {};
  }

  bool IsReusable() override {
    // An open or failed transaction, or a request whose replies were not read to the end, rules
    // the connection out.
    return PQtransactionStatus(link_.Get()) == PQTRANS_IDLE && sql::IsQuiet(PQsocket(link_.Get()));
  }

  // The library's own request to cancel can block without limit.
  std::string StopStatement() const override {
    // Without a request under way there is nothing to stop, and the empty text tells the pool just
    // to close. Otherwise, for process 4711, the pool runs "SELECT pg_terminate_backend(4711)" on
    // another connection.
    if (PQtransactionStatus(link_.Get()) != PQTRANS_ACTIVE) return {};
    return fmt::format("SELECT pg_terminate_backend({})", PQbackendPID(link_.Get()));
  }

 private:
  Link link_;
};

}  // namespace

Result<sql::Connector> NewConnector(Settings settings, const sql::TlsMaterial& tls) {
  const sql::TlsFiles files = TRY(sql::TlsFiles::Create(tls));
  // The keywords name the files, which must last as long.
  return sql::Connector([keywords = ToKeywords(std::move(settings), tls, files), files](
                            const Context& context) -> Result<std::unique_ptr<sql::Connection>> {
    auto connection = std::make_unique<ServerConnection>();
    TRY(connection->Connect(context, keywords));
    return connection;
  });
}

}  // namespace velmor::postgres
