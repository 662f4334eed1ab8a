/*
 * Runs SQL text on one SQLite connection. Start() works through the text statement by statement:
 * Prepare() takes one from the cache or compiles it, Bind() ties arguments to it, and all but the
 * last are stepped to their end before the next is compiled. Failures to compile, bind or step go
 * through LastError(), which turns SQLite's code into an error kind. Step(), the busy handler and
 * the progress handler share the session's context, so its end stops a statement that computes or
 * waits for a lock. Statements hand their handles back to the session's cache, so they must end
 * before the session does.
 */
#include "base/sqlite/session.h"

#include <malloc.h>

#include <algorithm>
#include <climits>

#include "base/memory_account.h"
#include "base/path.h"
#include "base/system_call.h"
#include "base/text.h"

namespace velmor::sqlite {
namespace {

constexpr size_t kCachedStatements = 64;
// Counted in instructions of SQLite's virtual machine, so a long query that yields no row still
// notices that its context has ended.
constexpr int kStepsBetweenContextChecks = 2000;
constexpr Duration kFirstBusyPause = 250us;
// Pauses grow by 250us with each attempt: attempt 0 waits 250us, attempt 3 waits 1ms, and from
// attempt 19 on (20 * 250us) the wait stays at 5ms.
constexpr Duration kLongestBusyPause = 5ms;
// An extended code holds its primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and
// 2067 & 0xFF = 19 is SQLITE_CONSTRAINT.
constexpr int kPrimaryCodeMask = 0xFF;

// LastError() compares SQLite's own codes with these constants, so the numbers must agree.
static_assert(kCodeConstraintUnique == SQLITE_CONSTRAINT_UNIQUE);
static_assert(kCodeConstraintPrimaryKey == SQLITE_CONSTRAINT_PRIMARYKEY);

struct CodeDetail : ErrorDetail {
  explicit CodeDetail(int extended_code) : code(extended_code) {}
  int code;
};

// The library's allocations are charged to the memory account of the request that makes them.
const sqlite3_mem_methods kChargedMemory = {
    .xMalloc = [](int size) { return ChargedMalloc(static_cast<size_t>(size)); },
    .xFree = [](void* block) { ChargedFree(block); },
    .xRealloc = [](void* block,
                   int size) { return ChargedRealloc(block, static_cast<size_t>(size)); },
    .xSize = [](void* block) { return static_cast<int>(malloc_usable_size(block)); },
    .xRoundup = [](int size) { return (size + 15) & ~15; },
    .xInit = [](void*) { return SQLITE_OK; },
    .xShutdown = [](void*) {},
    .pAppData = nullptr,
};

// Sets the library up once, before its first connection. It keeps no tally of the memory that it
// holds: the tally takes one lock of the whole process around every allocation of every
// connection, and nothing here reads it.
void SetUpLibrary() {
  // The static makes this run once, even when several threads open their first connections
  // together. It must come before sqlite3_open_v2(), which initializes the library.
  static const bool set_up = [] {
    // Each is refused only once the library is in use, when it keeps its defaults, which costs
    // time or the charging of its memory only.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_MALLOC, &kChargedMemory);
    return true;
  }();
  (void)set_up;
}

int OpenFlags(const Options& options) {
  // NOMUTEX leaves out the connection's own lock, so two threads must not use one session at the
  // same time.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  flags |=
      options.access == Options::Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.access == Options::Access::kCreate) flags |= SQLITE_OPEN_CREATE;
  if (options.allow_uri) flags |= SQLITE_OPEN_URI;
  if (options.refuse_link) flags |= SQLITE_OPEN_NOFOLLOW;
  return flags;
}

// Binds one value to the parameter `index`, counted from 1, and gives SQLite's result code. With
// SQLITE_STATIC SQLite keeps the pointer and copies nothing, so a text or blob must stay in place,
// unchanged, for as long as it is bound.
struct Binder {
  int operator()(std::monostate) const { return sqlite3_bind_null(statement, index); }
  int operator()(int64_t number) const { return sqlite3_bind_int64(statement, index, number); }
  int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
  int operator()(const std::string& text) const {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
  }
  int operator()(const Blob& blob) const {
    return sqlite3_bind_blob64(statement, index, blob.bytes.data(), blob.bytes.size(),
                               SQLITE_STATIC);
  }
  // Statement::Bind() has made it a text already.
  int operator()(const Time&) const { return SQLITE_MISUSE; }

  sqlite3_stmt* statement;
  int index;
};

Result<Argument> TakeArgument(const char* parameter, Arguments& arguments, size_t& next) {
  if (parameter != nullptr) {
    const auto named =
        std::ranges::find(arguments, std::string_view(parameter + 1), &Argument::name);
    // Copied, not moved, because a later statement of the same text may mention the name again. A
    // positional argument is used once, so it is moved below. A parameter whose name matches no
    // argument falls through and takes the next positional one.
    if (named != arguments.end()) return *named;
  }

  while (next < arguments.size() && !arguments[next].name.empty()) ++next;
  if (next < arguments.size()) return std::move(arguments[next++]);
  return Errorf("sql: no argument for parameter {}", parameter != nullptr ? parameter : "?");
}

// Whether `sql` is more than blanks and comments.
bool HoldsStatement(std::string_view sql) {
  // For the rest " -- done\n", the blank is trimmed, the comment is cut through its line end, and
  // nothing remains: false.
  while (true) {
    sql = TrimLeft(sql, " \t\n\f\r;");
    if (ConsumePrefix(sql, "--")) {
      sql = Cut(sql, "\n").after;
    } else if (ConsumePrefix(sql, "/*")) {
      sql = Cut(sql, "*/").after;
    } else {
      return !sql.empty();
    }
  }
}

}  // namespace

int ExtendedCode(const Error& error) {
  const auto* detail = error.As<CodeDetail>();
  return detail != nullptr ? detail->code : 0;
}

Statement::~Statement() {
  if (!handle_ || cache_key_.empty()) return;

  // The bindings point into bound_, which dies with this object, so a cached handle must not keep
  // them. The reset also ends a statement that was left between two rows.
  sqlite3_reset(Get());
  sqlite3_clear_bindings(Get());
  if (session_.cache_.size() >= kCachedStatements) session_.cache_.clear();
  // If the same text was prepared twice at once, the second handle to come back finds the key
  // taken; it then stays in handle_ and is finalized with it.
  session_.cache_.try_emplace(std::move(cache_key_), std::move(handle_));
}

Status Statement::Bind(Arguments& arguments, size_t& next) {
  const int count = sqlite3_bind_parameter_count(Get());
  bound_.reserve(count);  // What is bound must not move.
  for (int index = 1; index <= count; ++index) {
    bound_.push_back(TRY(TakeArgument(sqlite3_bind_parameter_name(Get(), index), arguments, next)));
    if (const Time* time = std::get_if<Time>(&bound_.back().value)) {
      TRY(CheckStorableTime(*time));
      // The text replaces the time inside bound_ before binding, so that the pointer given to
      // SQLite refers to storage that lasts.
      bound_.back().value = FormatStoredTime(*time);
    }
    if (std::visit(Binder{Get(), index}, bound_.back().value) != SQLITE_OK) {
      return session_.LastError();
    }
  }
  return {};
}

Result<bool> Statement::Step() {
  // Stepping past the end would run the statement again.
  if (finished_ || !handle_) return false;
  TRY(session_.context_.Check());

  const int code = sqlite3_step(Get());
  // An error ends the statement as well, so a further Step() gives false instead of running it
  // anew.
  finished_ = code != SQLITE_ROW;
  if (finished_ && code != SQLITE_DONE) return session_.LastError();
  return !finished_;
}

Status Statement::Finish() {
  while (TRY(Step())) {
  }
  return {};
}

Result<std::unique_ptr<Session>> Session::Open(const std::string& path, const Options& options,
                                               const Context& context) {
  if (Contains(path, '\0')) return PathError("open", path, EINVAL);
  // The library may have been built to take URIs unasked.
  const std::string name = !options.allow_uri && path.starts_with("file:") ? "./" + path : path;

  SetUpLibrary();
  auto session = std::make_unique<Session>();
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &handle, OpenFlags(options), nullptr);
  // SQLite usually gives a handle even when opening fails. It is taken over before the check so
  // that it gets closed and LastError() can read the message from it.
  session->handle_.reset(handle);
  if (code != SQLITE_OK) return session->LastError();

  // The context, the timeout and both handlers are in place before the setup statements run, so
  // those can wait for a lock and be stopped too.
  session->context_ = context;
  session->busy_timeout_ = options.busy_timeout;
  sqlite3_busy_handler(
      handle,
      [](void* self, int attempts) -> int {
        return static_cast<Session*>(self)->WaitForLock(attempts);
      },
      session.get());
  sqlite3_progress_handler(
      handle, kStepsBetweenContextChecks,
      [](void* self) -> int { return static_cast<Session*>(self)->context_.Done(); },
      session.get());

  TRY(session->Execute(options.setup));
  return session;
}

bool Session::WaitForLock(int attempts) {
  // SQLite counts attempts from 0 for each lock it waits for, so the time limit starts afresh
  // there. A false result makes SQLite give up with SQLITE_BUSY.
  if (attempts == 0) busy_limit_ = DeadlineAfter(busy_timeout_);
  if (std::chrono::steady_clock::now() >= busy_limit_) return false;
  return context_.Sleep(std::min(kFirstBusyPause * (attempts + 1), kLongestBusyPause)).has_value();
}

Error Session::LastError() const {
  const int code = sqlite3_extended_errcode(handle_.get());
  const int primary = code & kPrimaryCodeMask;
  // When the context has ended, the interruption or the broken-off wait is its doing, so the
  // caller gets the context's error and not SQLite's.
  if ((primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY) && context_.Done()) {
    return context_.Check().error();
  }

  Error error = Error(sqlite3_errmsg(handle_.get())).With(CodeDetail(code));
  if (primary == SQLITE_BUSY) return error.WithKind(kErrBusy);
  if (code == SQLITE_CANTOPEN_SYMLINK) return error.WithKind(kErrOutsideFolder);
  if (code == kCodeConstraintUnique || code == kCodeConstraintPrimaryKey) {
    return error.WithKind(kErrDuplicate);
  }
  return error;
}

Result<StatementHandle> Session::Compile(std::string_view& sql) {
  // An empty text gives an empty handle, which has no parameters and no rows, so executing it
  // succeeds and does nothing.
  if (sql.empty()) return StatementHandle();
  if (sql.size() > INT_MAX || Contains(sql, '\0')) return Error("sql: unusable statement text");

  sqlite3_stmt* statement = nullptr;
  const char* rest = nullptr;
  if (sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &statement,
                         &rest) != SQLITE_OK) {
    return LastError();
  }
  sql.remove_prefix(rest - sql.data());
  return StatementHandle(statement);
}

Result<std::unique_ptr<Statement>> Session::Prepare(std::string_view& sql) {
  if (const auto cached = cache_.find(sql); cached != cache_.end()) {
    // The entry leaves the cache while in use, so a second run of the same text in the meantime
    // compiles its own handle instead of disturbing this one.
    auto entry = cache_.extract(cached);
    sql = {};
    return std::make_unique<Statement>(*this, std::move(entry.mapped()), std::move(entry.key()));
  }

  const std::string_view whole = sql;
  StatementHandle handle = TRY(Compile(sql));
  // A tail of blanks and comments counts as nothing, which ends the loop in Start() and lets the
  // whole text serve as cache key. If another statement follows, the key stays empty.
  if (!HoldsStatement(sql)) sql = {};
  return std::make_unique<Statement>(*this, std::move(handle),
                                     std::string(sql.empty() ? whole : ""));
}

Result<std::unique_ptr<Statement>> Session::Start(std::string_view sql, Arguments arguments) {
  size_t next = 0;
  std::unique_ptr<Statement> statement;
  do {
    // The earlier statement must finish before the next is compiled, as the next may use a table
    // that it makes.
    if (statement) TRY(statement->Finish());
    statement = TRY(Prepare(sql));
    TRY(statement->Bind(arguments, next));
  } while (!sql.empty());

  const auto positional = [](const Argument& argument) { return argument.name.empty(); };
  // Positional arguments are shared out over all the statements in order, and one left over is an
  // error. Unused named arguments are accepted. By now the earlier statements have run, but the
  // last has not been stepped.
  if (std::any_of(arguments.begin() + static_cast<ptrdiff_t>(next), arguments.end(), positional)) {
    return Errorf("sql: expected {} arguments, got {}", next, arguments.size());
  }
  return statement;
}

Result<Changes> Session::Execute(std::string_view sql, Arguments arguments) {
  const std::unique_ptr<Statement> statement = TRY(Start(sql, std::move(arguments)));
  // Read after Start(), so that only the last statement's changes count.
  const int64_t before = sqlite3_total_changes64(handle_.get());
  TRY(statement->Finish());

  // A statement that changes no rows leaves the count of an earlier one standing.
  const bool changed = sqlite3_total_changes64(handle_.get()) != before;
  return Changes{.rows = changed ? sqlite3_changes64(handle_.get()) : 0,
                 .last_row_id = sqlite3_last_insert_rowid(handle_.get())};
}

// The log's own sync routine, the one that a commit calls, so that it also syncs the folder once
// after the log has been made.
Status Session::SyncLog() {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(handle_.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
          SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return kErrNoLog;
  }
  if (const int code = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); code != SQLITE_OK) {
    return Errorf("failed to sync the write-ahead log: {}", sqlite3_errstr(code));
  }
  return {};
}

Status Session::Undo(std::string_view sql) {
  // Under an ended context Step() would refuse to run and the progress handler would interrupt.
  // The empty context lasts for this call only, and the old one returns on failure too.
  const Context context = std::exchange(context_, {});
  const ScopeExit restore([&] { context_ = context; });
  TRY(Execute(sql));
  return {};
}

}  // namespace velmor::sqlite
