#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/sqlite/database.h"
#include "net/sql/mysql/driver.h"
#include "net/sql/pool.h"
#include "platform/storage/drivers.h"
#include "value/convert.h"

namespace velmor::storage {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Table {
  explicit Table(const Parameters& parameters) {
    if (!parameters.empty()) name = parameters[0];
    if (parameters.size() >= 3) {
      id = parameters[1];
      body = parameters[2];
    }
  }

  std::string name = "Storage";
  std::string id = "Id";
  std::string body = "Body";
};

// What differs between the two kinds of database. Called by one thread at a time.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual Status Prepare(std::string_view sql) = 0;

  // The statement's parameters are the body, if there is one, and then the identifier, if there is
  // one. A clash of keys is of the kind kErrDuplicateId.
  virtual Result<Rows> Run(std::string_view sql, std::optional<std::string_view> id,
                           std::optional<std::string_view> body) = 0;

  virtual Result<uint64_t> Generation() { return Error(kErrNotImplemented); }
};

Error MarkDuplicate(const Error& error, const ErrorKind& duplicate) {
  return error.Is(duplicate) ? error.WithKind(kErrDuplicateId) : error;
}

class SqliteBackend : public Backend {
 public:
  SqliteBackend(sqlite::Database database, std::string path)
      : database_(std::move(database)), path_(std::move(path)) {}

  Status Prepare(std::string_view sql) override {
    // A cursor runs nothing until it is moved.
    TRY(database_.Query(sql, sqlite::Arguments(std::ranges::count(sql, '?'), std::nullopt)));
    return {};
  }

  Result<Rows> Run(std::string_view sql, std::optional<std::string_view> id,
                   std::optional<std::string_view> body) override {
    sqlite::Arguments arguments;
    if (body) arguments.emplace_back(sqlite::Blob{std::string(*body)});
    if (id) arguments.emplace_back(*id);

    Result<Rows> rows = Collect(TRY(database_.Query(sql, arguments)));
    return rows ? std::move(rows) : MarkDuplicate(rows.error(), sqlite::kErrDuplicate);
  }

  // Outside a write-ahead log every commit counts up the change counter in the file's header, which
  // one read tells without a lock; commits to a log leave it alone, and only a connection's data
  // version sees them. That connection never writes, so that every commit moves it, and is kept out
  // of the pool, whose connections may take turns. Each kind of number has a range of its own, as a
  // file can change its journal.
  //
  // A file put in place of the one opened, by a rename as a restore does, is another store: the
  // handles then follow the path, and the file's identity is part of the number, so that the new
  // file's count never passes for the old one's.
  Result<uint64_t> Generation() override {
    if (file_ && TRY(IsReplaced())) {
      file_.reset();
      watcher_.reset();
    }
    if (!file_) file_ = TRY(File::Open(path_));
    const uint64_t identity = (TRY(IdentityOf(file_->GetDescriptor())) & 0x7FFF'FFFF) << 32;
    if (const std::optional<uint32_t> counter = TRY(sqlite::ReadChangeCounter(*file_))) {
      return identity | *counter;
    }

    if (!watcher_) watcher_ = TRY(database_.Connect(Context()));
    constexpr uint64_t kDataVersions = uint64_t{1} << 63;
    const auto version = static_cast<uint64_t>(TRY(watcher_->One<int64_t>("PRAGMA data_version")));
    return kDataVersions | identity | (version & 0xFFFF'FFFF);
  }

 private:
  static Result<Rows> Collect(sqlite::Cursor cursor) {
    Rows rows;
    while (TRY(cursor.Next())) {
      std::vector<std::string>& columns = rows.emplace_back();
      for (int column = 0; column < cursor.Current().ColumnCount(); ++column) {
        columns.push_back(cursor.Current().Get<std::string>(column));
      }
    }
    return rows;
  }

  // The device and inode, folded into one number.
  static Result<uint64_t> IdentityOf(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return SystemError("fstat", errno);
    return Fold(status);
  }

  static uint64_t Fold(const struct stat& status) {
    return (static_cast<uint64_t>(status.st_dev) * 0x9E37'79B9'7F4A'7C15) ^ status.st_ino;
  }

  // Whether the path now names another file than the one open, or none.
  Result<bool> IsReplaced() const {
    struct stat now {};
    if (stat(path_.c_str(), &now) != 0)
      return errno != ENOENT ? Result<bool>(SystemError("stat", errno)) : true;
    return Fold(now) != TRY(IdentityOf(file_->GetDescriptor()));
  }

  sqlite::Database database_;
  const std::string path_;
  std::optional<File> file_;
  std::optional<sqlite::Connection> watcher_;
};

class MysqlBackend : public Backend {
 public:
  explicit MysqlBackend(sql::Connector connect)
      : pool_(std::make_shared<sql::Pool>(std::move(connect))) {}

  Status Prepare(std::string_view text) override {
    const Context context = Context().WithTimeout(kServerTimeout);
    const sql::Pool::Lease connection = TRY(pool_->Acquire(context));
    TRY(connection->Prepare(context, text));
    return {};
  }

  Result<Rows> Run(std::string_view text, std::optional<std::string_view> id,
                   std::optional<std::string_view> body) override {
    sql::Arguments arguments;
    if (body) arguments.values.emplace_back(*body);
    if (id) arguments.values.emplace_back(*id);

    Result<Rows> rows = Query(text, arguments);
    return rows ? std::move(rows) : MarkDuplicate(rows.error(), mysql::kErrDuplicate);
  }

 private:
  static constexpr Duration kServerTimeout = 30s;

  Result<Rows> Query(std::string_view text, const sql::Arguments& arguments) {
    const Context context = Context().WithTimeout(kServerTimeout);
    const sql::Pool::Lease connection = TRY(pool_->Acquire(context));
    const std::unique_ptr<sql::Statement> statement = TRY(connection->Prepare(context, text));
    TRY(statement->Query(arguments));

    Rows rows;
    while (TRY(statement->Next())) {
      const List values = TRY(statement->Scan());
      std::ranges::transform(values, std::back_inserter(rows.emplace_back()), val::Binary);
    }
    return rows;
  }

  std::shared_ptr<sql::Pool> pool_;
};

class DatabaseStorage : public Storage {
 public:
  // `place` names the database and the table for the locks of entries.
  DatabaseStorage(std::unique_ptr<Backend> backend, const Table& table, std::string place)
      : backend_(std::move(backend)),
        place_(std::move(place)),
        list_ids_(fmt::format("SELECT {} FROM {}", table.id, table.name)),
        list_(fmt::format("SELECT {},{} FROM {}", table.id, table.body, table.name)),
        create_(fmt::format("INSERT INTO {}({},{}) VALUES(?,?)", table.name, table.body, table.id)),
        read_(fmt::format("SELECT {} FROM {} WHERE {}=?", table.body, table.name, table.id)),
        update_(fmt::format("UPDATE {} SET {}=? WHERE {}=?", table.name, table.body, table.id)),
        delete_(fmt::format("DELETE FROM {} WHERE {}=?", table.name, table.id)) {}

  Status Prepare() {
    for (const std::string* sql : {&list_ids_, &list_, &create_, &read_, &update_, &delete_}) {
      TRY(backend_->Prepare(*sql), "failed to prepare");
    }
    return {};
  }

  Result<std::vector<std::string>> ListIds() const override {
    std::vector<std::string> ids;
    for (auto& row : TRY(Run(list_ids_), "error occured on query")) {
      ids.push_back(std::move(row[0]));
    }
    return ids;
  }

  Result<std::vector<ListItem>> List() const override {
    std::vector<ListItem> items;
    for (auto& row : TRY(Run(list_), "error occured on query")) {
      items.push_back({std::move(row[0]), std::move(row[1])});
    }
    return items;
  }

  Result<std::string> Read(std::string_view id) const override {
    Rows rows = TRY(Run(read_, id), "failed to scan");
    if (rows.empty()) {
      return Error(sqlite::kErrNoRows).Wrap("failed to scan").WithKind(kErrNotFound);
    }
    return std::move(rows[0][0]);
  }

  Status Create(std::string_view id, std::string_view body) override {
    const KeyedLocks::Held held = TRY(HoldEntry(place_, id));
    return Change(create_, id, body);
  }

  Status Update(std::string_view id, std::string_view body) override {
    const KeyedLocks::Held held = TRY(HoldEntry(place_, id));
    return Change(update_, id, body);
  }

  Status Delete(std::string_view id) override {
    const KeyedLocks::Held held = TRY(HoldEntry(place_, id));
    return Change(delete_, id, std::nullopt);
  }

  Result<uint64_t> Generation() const override {
    const std::lock_guard lock(mutex_);
    return backend_->Generation();
  }

  Status Upsert(std::string_view id, std::string_view body) override {
    const KeyedLocks::Held held = TRY(HoldEntry(place_, id));  // No deletion may come between.
    const Status created = Change(create_, id, body);
    return created.Is(kErrDuplicateId) ? Change(update_, id, body) : created;
  }

  Result<std::string> Modify(std::string_view id, const Edit& edit) override {
    const KeyedLocks::Held held = TRY(HoldEntry(place_, id));
    std::string changed = TRY(edit(TRY(Read(id))));
    TRY(Change(update_, id, changed));
    return changed;
  }

 private:
  Result<Rows> Run(std::string_view sql, std::optional<std::string_view> id = {},
                   std::optional<std::string_view> body = {}) const {
    const std::lock_guard lock(mutex_);
    return backend_->Run(sql, id, body);
  }

  Status Change(std::string_view sql, std::string_view id, std::optional<std::string_view> body) {
    TRY(Run(sql, id, body), "failed to exec");
    return {};
  }

  mutable std::mutex mutex_;
  const std::unique_ptr<Backend> backend_;
  const std::string place_;
  const std::string list_ids_;
  const std::string list_;
  const std::string create_;
  const std::string read_;
  const std::string update_;
  const std::string delete_;
};

Result<std::unique_ptr<Storage>> OpenTable(std::unique_ptr<Backend> backend, const Table& table,
                                           std::string_view database) {
  auto storage = std::make_unique<DatabaseStorage>(std::move(backend), table,
                                                   fmt::format("{}/{}", database, table.name));
  TRY(storage->Prepare());
  return storage;
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqlite(const Parameters& parameters, const std::string& path) {
  TRY(MakeFolders(FolderName(path)));
  sqlite::Database database = TRY(sqlite::Database::Open(path), "failed to open");

  const Table table(parameters);
  TRY(database.Execute(fmt::format(
          "CREATE TABLE IF NOT EXISTS {} ({} varchar(255) PRIMARY KEY NOT NULL,{} blob)",
          table.name, table.id, table.body)),
      "failed to create table");
  const std::string place = "sqlite3:" + TRY(RealPath(path), "failed to open");
  return OpenTable(std::make_unique<SqliteBackend>(std::move(database), path), table, place);
}

Result<std::unique_ptr<Storage>> OpenMysql(const Parameters& parameters, const std::string& dsn) {
  const mysql::Dsn server = TRY(mysql::Dsn::Parse(dsn), "failed to open");
  sql::Connector connect = TRY(mysql::NewConnector(server), "failed to open");
  return OpenTable(std::make_unique<MysqlBackend>(std::move(connect)), Table(parameters),
                   "mysql:" + dsn);
}

}  // namespace velmor::storage
