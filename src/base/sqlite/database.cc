#include "base/sqlite/database.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "base/sqlite/session.h"
#include "base/text.h"

namespace velmor::sqlite {

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::string_view path, Options options) : path_(path), options_(std::move(options)) {}

  // The session comes back by itself with its last reference.
  Result<std::shared_ptr<Session>> Lend(const Context& context) {
    std::unique_ptr<Session> session = TRY(Reserve(context));
    ScopeExit unreserve([&] { TakeBack(nullptr); });
    if (!session) session = TRY(Session::Open(path_, options_, context));
    unreserve.Dismiss();

    session->SetContext(context);
    return std::shared_ptr<Session>(session.release(), [pool = shared_from_this()](Session* lent) {
      pool->TakeBack(std::unique_ptr<Session>(lent));
    });
  }

  Status WhileClosed(const Context& context, const std::function<Status()>& work) {
    std::unique_lock lock(mutex_);
    TRY(context.Wait(lock, changed_, [&] { return !suspended_; }));
    suspended_ = true;
    const ScopeExit resume([&] {
      if (!lock) lock.lock();
      suspended_ = false;
      changed_.notify_all();
    });

    TRY(context.Wait(lock, changed_, [&] { return lent_ == 0; }));
    idle_.clear();
    lock.unlock();
    return work();
  }

  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    idle_.clear();
  }

  const std::shared_ptr<std::atomic<bool>>& LogInDoubt() const { return log_in_doubt_; }

 private:
  static constexpr size_t kMostIdle = 4;

  // Counts one more session as lent, and gives an idle one if there is any.
  Result<std::unique_ptr<Session>> Reserve(const Context& context) {
    // The limit frees a caller that holds one connection and asks for a second. It is made and
    // dropped outside the lock: both wait for a cancellation that is under way, which needs the
    // lock to wake other callers.
    const Context limited = context.WithTimeout(options_.busy_timeout);
    std::unique_lock lock(mutex_);
    if (!limited.Wait(lock, changed_, [&] { return !suspended_; })) {
      TRY(context.Check());
      return kErrBusy;
    }
    if (closed_) return kErrClosed;

    ++lent_;
    if (idle_.empty()) return std::unique_ptr<Session>();
    std::unique_ptr<Session> session = std::move(idle_.back());
    idle_.pop_back();
    return session;
  }

  void TakeBack(std::unique_ptr<Session> session) {
    if (session) session->SetContext({});
    // Closing rolls back too.
    if (session && session->InTransaction() && !session->Undo("ROLLBACK")) session.reset();

    const std::lock_guard lock(mutex_);
    if (session && !closed_ && idle_.size() < kMostIdle) idle_.push_back(std::move(session));
    session.reset();  // Before anybody learns that nothing is lent.
    if (--lent_ == 0) changed_.notify_all();
  }

  const std::string path_;
  const Options options_;
  const std::shared_ptr<std::atomic<bool>> log_in_doubt_ =
      std::make_shared<std::atomic<bool>>(false);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Session>> idle_;
  size_t lent_ = 0;
  bool suspended_ = false;
  bool closed_ = false;
};

Result<std::optional<uint32_t>> ReadChangeCounter(const File& file) {
  // The header's bytes: 18 says how the file is written (2 for a write-ahead log), 24 to 27 hold
  // the counter, most significant first.
  std::array<char, 28> header{};
  if (TRY(file.ReadAt(0, header)) < header.size()) return std::nullopt;
  const auto byte = [&header](size_t offset) { return uint32_t{uint8_t(header[offset])}; };
  constexpr uint32_t kWriteAheadLog = 2;
  if (byte(18) == kWriteAheadLog) return std::nullopt;
  return byte(24) << 24 | byte(25) << 16 | byte(26) << 8 | byte(27);
}

std::string QuoteName(std::string_view name) {
  return fmt::format("\"{}\"", ReplaceAll(name, "\"", "\"\""));
}

Cursor::Cursor(std::shared_ptr<Session> session, std::unique_ptr<Statement> statement)
    : session_(std::move(session)), statement_(std::move(statement)) {}
Cursor::Cursor(Cursor&& other) noexcept = default;
Cursor::~Cursor() = default;

Result<bool> Cursor::Next() { return statement_->Step(); }

Row Cursor::Current() const { return Row(statement_->Get()); }

Result<Changes> Executor::ExecuteWith(std::string_view sql, Arguments arguments) const {
  return TRY(GetSession())->Execute(sql, std::move(arguments));
}

Result<Cursor> Executor::QueryWith(std::string_view sql, Arguments arguments) const {
  std::shared_ptr<Session> session = TRY(GetSession());
  std::unique_ptr<Statement> statement = TRY(session->Start(sql, std::move(arguments)));
  return Cursor(std::move(session), std::move(statement));
}

Status Executor::RunTransaction(const std::function<Status(Connection&)>& body) const {
  const std::shared_ptr<Session> session = TRY(GetSession());
  const bool nested = session->InTransaction();
  TRY(session->Execute(nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE"));

  // After some failures SQLite has rolled back already, and undoing fails harmlessly.
  ScopeExit undo(
      [&] { session->Undo(nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK").Ignore(); });
  Connection transaction(session);
  TRY(body(transaction));
  TRY(session->Execute(nested ? "RELEASE nested" : "COMMIT"));
  undo.Dismiss();
  return {};
}

void Connection::SetContext(const Context& context) { session_->SetContext(context); }

Status Connection::Prepare(std::string_view sql) const {
  TRY(session_->Prepare(sql));
  return {};
}

bool Connection::InTransaction() const { return session_->InTransaction(); }

bool Connection::HasMoved() const { return session_->HasMoved(); }

// A sync that failed may have left a commit's frames off the disk, and a later sync does not write
// them again. Each commit's frames carry a checksum over all before them, so after a power cut the
// log would be read only as far as the first frame that is missing, and every later commit would be
// lost too. Until the whole log has been copied into the database file and emptied, no commit is
// taken for synced.
Status Connection::SyncLog() const {
  if (!*log_in_doubt_) {
    Status synced = session_->SyncLog();
    if (synced || synced.Is(kErrNoLog)) return synced;
    *log_in_doubt_ = true;
  }
  const auto [busy, frames, copied] =
      TRY((One<std::tuple<int64_t, int64_t, int64_t>>("PRAGMA wal_checkpoint(TRUNCATE)")),
          "failed to sync the write-ahead log");
  if (busy != 0) return Error("failed to sync the write-ahead log: it is still read");
  // The log is empty once this has reached the disk too.
  if (Status synced = session_->SyncLog(); !synced && !synced.Is(kErrNoLog)) return synced;
  *log_in_doubt_ = false;
  return {};
}

Result<Database> Database::Open(std::string_view path, Options options) {
  Database database(std::make_shared<Pool>(path, std::move(options)));
  TRY(database.GetSession());
  return database;
}

Result<Connection> Database::Connect(const Context& context) const {
  return Connection(TRY(pool_->Lend(context)), pool_->LogInDoubt());
}

Status Database::WhileClosed(const Context& context, const std::function<Status()>& work) const {
  return pool_->WhileClosed(context, work);
}

void Database::Close() const { pool_->Close(); }

Result<std::shared_ptr<Session>> Database::GetSession() const { return pool_->Lend({}); }

}  // namespace velmor::sqlite
