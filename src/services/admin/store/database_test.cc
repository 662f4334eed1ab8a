/*
 * Runs one set of expectations against both SQLite and MySQL, so that a statement written once
 * behaves alike on either. The fixture opens a database of its own for each test and makes the
 * shelves table in it, and the tests then work through the common Database handle without knowing
 * which back end is behind it. They cover records, error kinds, nested and shared transactions,
 * the dialect's SQL pieces and the widening of a table that has rows.
 */
#include "services/admin/store/database.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "net/sql/mysql/server_testing.h"
#include "services/admin/store/mysql_database.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::ElementsAre;

// A record with one column for each kind of value under test: a key that the table counts up, a
// text, a time that may be NULL, raw bytes and a whole number.
struct Shelf {
  int64_t id = 0;
  std::string name;
  std::optional<Time> emptied_at;
  SqlBlob label;
  int64_t count = 0;

  // Lets ElementsAre() compare whole records, so a column that comes back changed fails the test.
  bool operator==(const Shelf&) const = default;
  static constexpr std::tuple kColumns{Column("id", &Shelf::id), Column("name", &Shelf::name),
                                       Column("emptied_at", &Shelf::emptied_at),
                                       Column("label", &Shelf::label),
                                       Column("count", &Shelf::count)};
};

// The unique index on name is what the duplicate error, Upsert() and IgnoreDuplicate() run into;
// the primary key cannot serve, as it counts up by itself.
TableDefinition ShelfTable() {
  return {.name = "shelves",
          .columns = ColumnsOf<Shelf>(),
          .primary_key = {"id"},
          .autoincrement = true,
          .indexes = {{.name = "idx_shelves_name", .columns = {"name"}, .unique = true}}};
}

// Within this unnamed namespace the name hides the store's own class Backend, as the inner scope
// is searched first.
enum class Backend { kSqlite, kMysql };

// Every back end keeps the same promises.
class DatabaseTest : public testing::TestWithParam<Backend> {
 protected:
  // By the time the body runs, database_ is open, and each test finds the table present and empty.
  DatabaseTest() { MUST(EnsureTable(database_, ShelfTable())); }

  // Another handle of the same database on a server, or another file.
  Database Open(std::string_view file) {
    if (GetParam() == Backend::kSqlite) return MUST(OpenSqliteDatabase(folder_.Path(file)));
    // The server starts at the first call that needs it, so the SQLite runs start none, and later
    // calls share it.
    if (!server_) server_.emplace();
    return MUST(OpenMysqlDatabase(MUST(mysql::Dsn::Parse(server_->DsnText()))));
  }

  // Sorted by name, so the result does not depend on the order in which threads inserted.
  std::vector<std::string> Names() const {
    return MUST(database_.All<std::string>("SELECT name FROM shelves ORDER BY name"));
  }

  // The order of these members matters: opening database_ uses folder_ and server_, which must be
  // initialised before it. Destruction goes the other way, so the database is released before its
  // server stops and its folder goes.
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::optional<mysql::TestServer> server_;
  const Database database_ = Open("store.db");
};

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, testing::Values(Backend::kSqlite, Backend::kMysql),
                         [](const testing::TestParamInfo<Backend>& backend) {
                           // The text ends each test's name, as in
                           // RecordsComeBackAsTheyWentIn/Sqlite, and may hold only letters, digits
                           // and underscores.
                           return backend.param == Backend::kSqlite ? "Sqlite" : "Mysql";
                         });

TEST_P(DatabaseTest, RecordsComeBackAsTheyWentIn) {
  // The values are awkward on purpose: a quote that would end an unbound text, a zero byte and a
  // byte that is not UTF-8 in the blob, whose length is given because the zero would otherwise end
  // it, and the lowest 64-bit number.
  const Shelf shelf{.name = "it's",
                    // To the microsecond, as far as a server keeps it.
                    .emptied_at = Time::FromUnix(1714555815, 123456000),
                    .label = SqlBlob{std::string("\0\xff", 2)},
                    .count = INT64_MIN};
  // The id is zero and named as the generated column, so the table assigns it: 1 for this row and
  // 2 for the next.
  EXPECT_EQ(MUST(Insert(database_, "shelves", shelf, "id")).last_row_id, 1);
  EXPECT_EQ(MUST(Insert(database_, "shelves", Shelf{.name = "plain"}, "id")).last_row_id, 2);
  const std::vector<Shelf> shelves = MUST(
      database_.All<Shelf>(fmt::format("SELECT {} FROM shelves ORDER BY id", ColumnList<Shelf>())));
  // The record passed in kept its id of 0, so the expectation takes the assigned one.
  Shelf stored = shelf;
  stored.id = 1;
  EXPECT_THAT(shelves, ElementsAre(stored, Shelf{.id = 2, .name = "plain"}));

  // Times are bound as times, and compare as the stored texts do.
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM shelves WHERE emptied_at>=?",
                                        Time::FromUnix(1714555815))),
            1);
  // The numbered placeholder "?1" takes the first argument, here the id 2 of the plain row.
  Cursor cursor = MUST(database_.Query("SELECT name AS shelf,count FROM shelves WHERE id=?1", 2));
  // A cursor starts before its first row, so Next() has to succeed before Current() has cells to
  // read.
  ASSERT_TRUE(MUST(cursor.Next()));
  const Row row = cursor.Current();
  // The column goes by its alias in the query and not by its name in the table.
  EXPECT_EQ(row.ColumnName(0), "shelf");
  EXPECT_EQ(row.Type(1), ColumnType::kInteger);
  EXPECT_EQ(row.Get<std::string>(), "plain");
  EXPECT_FALSE(MUST(cursor.Next()));
}

TEST_P(DatabaseTest, ErrorsHaveTheStoresKinds) {
  // With the table still empty, One() fails for want of a row, while Find() below succeeds with an
  // empty optional.
  const Result<int64_t> none = database_.One<int64_t>("SELECT id FROM shelves");
  EXPECT_TRUE(!none && none.error().Is(kErrNoRows) && none.error().Is(kErrNotFound));
  EXPECT_FALSE(MUST(database_.Find<int64_t>("SELECT id FROM shelves")));

  ASSERT_OK(database_.Execute("INSERT INTO shelves(name) VALUES(?)", "a"));
  // The name is already taken by the row above, so the unique index refuses it.
  const Result<Changes> taken = database_.Execute("INSERT INTO shelves(name) VALUES(?)", "a");
  EXPECT_TRUE(!taken && taken.error().Is(kErrDuplicate)) << ErrorText(taken);

  // A handle of its own is closed, since closing a copy of database_ would close the connections
  // they share.
  const Database other = Open("other.db");
  other.Close();
  const Result<int64_t> closed = other.One<int64_t>("SELECT 1");
  EXPECT_TRUE(!closed && closed.error().Is(kErrClosed)) << ErrorText(closed);
}

TEST_P(DatabaseTest, TransactionsCommitOrUndoTheirOwnPart) {
  const Status failed = database_.Transact([&](Connection& transaction) -> Status {
    TRY(transaction.Execute("INSERT INTO shelves(name) VALUES('kept')"));
    // The nested call is a savepoint. Its failure undoes 'undone' alone, and as the outer body
    // does not pass the error on, 'kept' is committed.
    const Status inner = transaction.Transact([](Connection& nested) -> Status {
      TRY(nested.Execute("INSERT INTO shelves(name) VALUES('undone')"));
      return Error("inner");
    });
    EXPECT_EQ(ErrorText(inner), "inner");
    return {};
  });
  ASSERT_OK(failed);
  EXPECT_THAT(Names(), ElementsAre("kept"));

  // A body may return a Result with a value as well as a Status; an error in it rolls everything
  // back just the same.
  const Result<int64_t> outcome =
      database_.Transact([&](Connection& transaction) -> Result<int64_t> {
        TRY(transaction.Execute("INSERT INTO shelves(name) VALUES('gone')"));
        return Error("outer");
      });
  EXPECT_EQ(ErrorText(outcome), "outer");
  EXPECT_THAT(Names(), ElementsAre("kept"));
  // On success the body's value comes out of Transact(): the count of 1 is the row 'kept'.
  EXPECT_EQ(MUST(database_.Transact([](Connection& transaction) -> Result<int64_t> {
              return transaction.One<int64_t>("SELECT count(*) FROM shelves");
            })),
            1);
}

TEST_P(DatabaseTest, TheDialectsPiecesRunOnTheDatabase) {
  const SqlDialect& dialect = database_.Dialect();
  // Adds the new count to the stored one when the name is taken. The condition may be left out by
  // a database, and that does no harm here, as adding 0 changes nothing.
  const std::string upsert =
      fmt::format("INSERT INTO shelves(name,count) VALUES(?,?) {}",
                  dialect.Upsert("name", "count=shelves.count+" + dialect.Inserted("count"),
                                 dialect.Inserted("count") + "<>0"));
  // The first run inserts 2, the second makes it 2 + 3 = 5, and the third leaves it at 5.
  ASSERT_OK(database_.Execute(upsert, "a", 2));
  ASSERT_OK(database_.Execute(upsert, "a", 3));
  ASSERT_OK(database_.Execute(upsert, "a", 0));
  const std::string ignore = fmt::format("INSERT INTO shelves(name,count) VALUES(?,?) {}",
                                         dialect.IgnoreDuplicate("name"));
  // The name "a" is taken, so this row is skipped and its 100 never reaches the table, while "b"
  // is new and goes in.
  ASSERT_OK(database_.Execute(ignore, "a", 100));
  ASSERT_OK(database_.Execute(ignore, "b", 1));
  EXPECT_THAT(MUST((database_.All<std::tuple<std::string, int64_t>>(
                  "SELECT name,count FROM shelves ORDER BY name"))),
              ElementsAre(std::tuple("a", 5), std::tuple("b", 1)));

  // 1700006400 is a whole minute, number 28333440 from the epoch. Seconds 0 and 59 fall into it,
  // 60 into the next, 3599 into 28333440 + 59 and 3600 into 28333440 + 60. The rows "a" and "b"
  // have no time and are filtered out.
  for (const int64_t second : {0, 59, 60, 3599, 3600}) {
    ASSERT_OK(database_.Execute("INSERT INTO shelves(name,emptied_at) VALUES(?,?)",
                                fmt::format("t{}", second), Time::FromUnix(1700006400 + second)));
  }
  EXPECT_THAT(MUST((database_.All<std::tuple<int64_t, int64_t>>(fmt::format(
                  "SELECT {0},count(*) FROM shelves WHERE emptied_at IS NOT NULL GROUP BY {0} "
                  "ORDER BY {0}",
                  dialect.TimeBucket("emptied_at", 60))))),
              ElementsAre(std::tuple(28333440, 2), std::tuple(28333441, 1), std::tuple(28333499, 1),
                          std::tuple(28333500, 1)));

  // Names sort as texts: a, b, t0, t3599, t3600, t59, t60. Skipping five leaves the last two, with
  // kNoLimit setting no bound.
  EXPECT_THAT(MUST(database_.All<std::string>("SELECT name FROM shelves ORDER BY name LIMIT ? "
                                              "OFFSET ?",
                                              kNoLimit, 5)),
              ElementsAre("t59", "t60"));

  // Only a whole decimal number below the largest double is a number; every other text is none.
  // One database takes a number past the range as the largest double, so that too is none.
  const struct {
    std::string_view text;
    // Empty where the text is no number and the database has to give NULL.
    std::optional<double> number;
  } numbers[] = {{"2", 2},
                 {"-1.5", -1.5},
                 {"+3", 3},
                 {".5", 0.5},
                 {"1.", 1},
                 {"2E3", 2000},
                 {"1e-2", 0.01},
                 {"1.7976931348623155e308", 1.7976931348623155e308},
                 {"NaN", {}},
                 {"+Inf", {}},
                 {"-Inf", {}},
                 {"Infinity", {}},
                 {"abc", {}},
                 {"", {}},
                 {"1e400", {}},
                 {"-1e400", {}},
                 {" 2", {}},
                 {"2 ", {}},
                 {"2\n", {}},
                 {"1-2", {}},
                 {"0x10", {}},
                 {"1e", {}},
                 {".", {}},
                 {"1.7976931348623157e308", {}},
                 // Whole numbers past what a double holds exactly are numbers too, rounded.
                 {"12345678901234567", 12345678901234568.0},
                 {"9223372036854775807", 9223372036854775807.0},
                 {"-0", 0},
                 {"1e-400", 0},
                 {"007", 7},
                 {"\u0663", {}},
                 {"1e5", 100000},
                 {"-1.7976931348623155e308", -1.7976931348623155e308},
                 {"9223372036854775808", 9223372036854775808.0},
                 {"-", {}},
                 {"+", {}},
                 {"e5", {}},
                 {".e1", {}},
                 {"-1.7976931348623157e308", {}},
                 // Blanks of every kind, before and after, keep a text from being a number.
                 {"\t2", {}},
                 {"\n2", {}},
                 {"2\t", {}},
                 {"2\r", {}},
                 {"2\v", {}},
                 {"2\f", {}},
                 {"\f2", {}},
                 {"2\r\n", {}},
                 {"\u00a02", {}},
                 {"2\u00a0", {}}};
  for (const auto& [text, number] : numbers) {
    // Clears the rows of the earlier steps as well as the previous text, so the query below gives
    // exactly one value.
    ASSERT_OK(database_.Execute("DELETE FROM shelves"));
    ASSERT_OK(database_.Execute("INSERT INTO shelves(name) VALUES(?)", text));
    // Read as an optional, NULL stays apart from a true 0. Values are compared with ==, for which
    // -0 equals 0.
    EXPECT_EQ(MUST(database_.All<std::optional<double>>(
                  fmt::format("SELECT {} FROM shelves", dialect.NumberOf("name")))),
              std::vector{number})
        << text;
  }
}

// Bodies that come together may share a commit, as many hubs' status reports do.
TEST_P(DatabaseTest, SharedTransactionsUndoOnlyTheBodyThatFailed) {
  // Atomic because the writers count from their own threads.
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    // The writer's number is captured by value: the loop variable moves on while the thread may
    // not have started yet.
    writers.emplace_back([&, writer] {
      const Status done = database_.TransactShared([&](Connection& transaction) -> Status {
        TRY(transaction.Execute("INSERT INTO shelves(name) VALUES(?)", fmt::format("s{}", writer)));
        // Failing after the insert gives the savepoint a row to undo; failing before it would
        // prove nothing.
        if (writer == 3) return Error("undone");
        return {};
      });
      if (!done) ++failures;
    });
  }
  // All writers must be done before the failures and the stored names are read.
  for (std::thread& writer : writers) writer.join();
  // Just writer 3 sees an error, even where its body shared a commit with others, and s3 is the
  // one name missing below.
  EXPECT_EQ(failures, 1);
  EXPECT_THAT(Names(), ElementsAre("s0", "s1", "s2", "s4", "s5", "s6", "s7"));
  // A table whose key counts up is in the order of that key.
  EXPECT_EQ(
      MUST(database_.All<std::string>(fmt::format("SELECT name FROM shelves ORDER BY {}",
                                                  database_.Dialect().InsertionOrder("shelves"))))
          .size(),
      7U);
}

// Also through an insert without a list of columns, which a counter of the order must not meet.
TEST_P(DatabaseTest, RowsOfATextKeyComeInTheOrderOfInsertion) {
  ASSERT_OK(EnsureTable(
      database_,
      {.name = "racks", .columns = {{"name", "varchar(255)"}}, .primary_key = {"name"}}));
  // The names are in neither rising nor falling order, so sorting by the key in either direction
  // would fail the test.
  for (const std::string_view name : {"m", "z", "a"}) {
    ASSERT_OK(database_.Execute("INSERT INTO racks VALUES(?)", name));
  }
  EXPECT_THAT(MUST(database_.All<std::string>(fmt::format(
                  "SELECT * FROM racks ORDER BY {}", database_.Dialect().InsertionOrder("racks")))),
              ElementsAre("m", "z", "a"));
}

TEST_P(DatabaseTest, TablesGainWhatTheyLackAndKeepTheirRows) {
  EXPECT_TRUE(MUST(HasTable(database_, "shelves")));
  EXPECT_FALSE(MUST(HasTable(database_, "racks")));
  EXPECT_TRUE(MUST(HasIndex(database_, "shelves", "idx_shelves_name")));
  EXPECT_FALSE(MUST(HasIndex(database_, "shelves", "idx_shelves_count")));
  // A row from before the table is widened, to show that it survives.
  ASSERT_OK(database_.Execute("INSERT INTO shelves(name) VALUES('a')"));

  // Differs from the stored table by one new column and by one index over a column that is already
  // there.
  TableDefinition wider = ShelfTable();
  wider.columns.push_back({.name = "colour", .type = "varchar(255)"});
  wider.indexes.push_back({.name = "idx_shelves_count", .columns = {"count"}});
  // EnsureTable() also has to work on a connection inside a transaction.
  ASSERT_OK(
      database_.Transact([&](Connection& transaction) { return EnsureTable(transaction, wider); }));
  // The second time nothing is lacking, and the call must succeed without adding the column or
  // index again.
  ASSERT_OK(EnsureTable(database_, wider));
  EXPECT_TRUE(MUST(HasIndex(database_, "shelves", "idx_shelves_count")));
  // The old row holds NULL in the new column, which coalesce() turns into '-', giving "a-". This
  // also needs || to join texts, which MySQL does only in an SQL mode that says so; by default it
  // is a logical OR.
  EXPECT_EQ(MUST(database_.One<std::string>("SELECT name||coalesce(colour,'-') FROM shelves")),
            "a-");
}

}  // namespace
}  // namespace velmor::admin
