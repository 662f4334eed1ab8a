/*
 * Runs the MySQL back end against a test server, through the same calls that the store makes: a
 * definition goes to EnsureTable, rows go in with Insert or Execute, and the tests read back both
 * the rows and what information_schema says of the tables. Expected row numbers follow from the
 * order of the inserts, so a new insert in the middle of a test shifts the later ones. The last
 * test sets environment variables and needs no server.
 */
#include "services/admin/store/mysql_database.h"

#include <thread>

#include "base/environment_testing.h"
#include "net/sql/mysql/server_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

// One record with every kind of value that the tests carry to the server and back: whole number,
// text, blob, flag, fraction, time, and a time that may be NULL.
struct Shelf {
  int64_t id = 0;
  std::string hub_id;
  std::string name;
  std::string note;
  SqlBlob picture;
  bool open = false;
  double weight = 0;
  Time placed_at;
  std::optional<Time> emptied_at;

  // "emptied_at" has to stay last: the first test drops the last column of ShelfTable() to make an
  // older table, and leaves this field unset in what it inserts.
  static constexpr std::tuple kColumns{Column("id", &Shelf::id),
                                       Column("hub_id", &Shelf::hub_id),
                                       Column("name", &Shelf::name),
                                       Column("note", &Shelf::note, "text"),
                                       Column("picture", &Shelf::picture),
                                       Column("open", &Shelf::open),
                                       Column("weight", &Shelf::weight),
                                       Column("placed_at", &Shelf::placed_at),
                                       Column("emptied_at", &Shelf::emptied_at)};
};

// The unique index is what makes a second shelf of the same hub and name a duplicate.
// "idx_shelves_note" has to stay last, as the first test removes the last index and then looks for
// this one by name.
TableDefinition ShelfTable() {
  return {
      .name = "shelves",
      .columns = ColumnsOf<Shelf>(),
      .primary_key = {"id"},
      .autoincrement = true,
      .indexes = {{.name = "idx_shelves_hub_name", .columns = {"hub_id", "name"}, .unique = true},
                  {.name = "idx_shelves_note", .columns = {"note"}}}};
}

// Four texts of 255 characters make a key longer than InnoDB takes.
TableDefinition LinkTable() {
  // Counted at 4 bytes a character, the key would take 4 * 255 * 4 = 4080 bytes, over the 3072
  // allowed. KeyLimits therefore cuts each column to 3072 / 4 / 4 = 192 characters.
  return {.name = "links",
          .columns = {{"hub_id", "varchar(255)"},
                      {"id_name", "varchar(255)"},
                      {"id", "varchar(255)"},
                      {"parent_id", "varchar(255)"}},
          .primary_key = {"hub_id", "id_name", "id", "parent_id"}};
}

class MysqlDatabaseTest : public testing::Test {
 protected:
  // The test body's database ends before the fixture does, so the server outlives the connections
  // made to it.
  Database Open(MysqlOptions options = {}) {
    return MUST(OpenMysqlDatabase(MUST(mysql::Dsn::Parse(server_.DsnText())), options));
  }

  mysql::TestServer server_;
};

TEST_F(MysqlDatabaseTest, TablesHoldRecordsAsSqliteDoesAndGainWhatTheyLack) {
  const Database database = Open();
  ASSERT_OK(EnsureTable(database, LinkTable()));
  // The second call meets a table that is already as defined, and has to succeed as every later
  // start of a program would need.
  ASSERT_OK(EnsureTable(database, LinkTable()));
  // One character below the 192 that each column of the key may hold, so that four of these fit.
  const std::string key(191, 'k');
  ASSERT_OK(database.Execute("INSERT INTO links VALUES(?,?,?,?)", key, key, key, key));
  // A taken key is skipped; texts longer than a key holds are refused and never cut to fit, which
  // would make the two ids below one.
  const std::string skip =
      "INSERT INTO links VALUES(?,?,?,?) " + database.Dialect().IgnoreDuplicate("hub_id");
  EXPECT_OK(database.Execute(skip, key, key, key, key));
  // These ids have 198 and 199 characters. Cut to 192, both would be the 191 letters and a "0",
  // and the second would be skipped as a duplicate of the first.
  for (const std::string& id : {key + "0-first", key + "0-second"}) {
    EXPECT_FALSE(database.Execute(skip, "hub", "layer", id, "area")) << id;
  }
  EXPECT_EQ(MUST(database.All<std::string>("SELECT id FROM links")), std::vector<std::string>{key});

  // An older table, without a column and an index.
  TableDefinition older = ShelfTable();
  // Leaves out "emptied_at" and "idx_shelves_note", which the second EnsureTable below has to add
  // to the existing table.
  older.columns.pop_back();
  older.indexes.pop_back();
  ASSERT_OK(EnsureTable(database, older));
  EXPECT_FALSE(MUST(HasIndex(database, "shelves", "idx_shelves_note")));
  ASSERT_OK(EnsureTable(database, ShelfTable()));
  EXPECT_TRUE(MUST(HasIndex(database, "shelves", "idx_shelves_note")));
  EXPECT_TRUE(MUST(HasTable(database, "shelves")));
  EXPECT_FALSE(MUST(HasTable(database, "cupboards")));

  // The offset makes this 01:20:30.123456 in UTC, so the comparison below fails if the zone is
  // lost on the way, and the six decimals fail if the column keeps whole seconds only.
  const Time placed = MUST(ParseRfc3339("2026-03-01T10:20:30.123456+09:00"));
  // The note is longer than the 65535 bytes of MySQL's plain TEXT, so it needs a longtext column.
  // The picture holds a zero byte and bytes that are not UTF-8, which a text column or a C string
  // would spoil.
  const Shelf shelf{.hub_id = "hub",
                    .name = "Oak",
                    .note = std::string(70000, 'n'),
                    .picture = {std::string("\0\xff\x01", 3)},
                    .open = true,
                    .weight = 2.5,
                    .placed_at = placed};
  EXPECT_EQ(MUST(Insert(database, "shelves", shelf, "id")).last_row_id, 1);
  // Texts compare byte by byte: another case, or a trailing blank, is another name.
  for (const std::string_view name : {"oak", "Oak "}) {
    Shelf other = shelf;
    other.name = name;
    EXPECT_OK(Insert(database, "shelves", other, "id")) << name;
  }
  // The same hub and name as the first row. The driver's own kind of error has to arrive as the
  // store's kErrDuplicate, which callers check for.
  EXPECT_TRUE(Insert(database, "shelves", shelf, "id").error().Is(kErrDuplicate));

  // Three rows now differ only by case or a trailing blank, so a comparison that ignored either
  // would return more than one.
  const auto read = MUST(database.All<Shelf>(
      "SELECT " + ColumnList<Shelf>() + " FROM shelves WHERE name=? ORDER BY id", "Oak"));
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].id, 1);
  EXPECT_EQ(read[0].note, shelf.note);
  EXPECT_EQ(read[0].picture, shelf.picture);
  EXPECT_TRUE(read[0].open);
  EXPECT_EQ(read[0].weight, 2.5);
  EXPECT_EQ(read[0].placed_at, placed);
  EXPECT_FALSE(read[0].emptied_at);

  // An updated row that stays as it was still counts, as in SQLite.
  EXPECT_EQ(MUST(database.Execute("UPDATE shelves SET weight=? WHERE id=?", 2.5, 1)).rows, 1);

  // A "?" in a text is no argument, "?N" names one, and a missing one is an error.
  EXPECT_EQ(MUST(database.One<std::string>("SELECT 'it''s ?' || ?2 || ?1", "b", "a")), "it's ?ab");
  // "?2" asks for the second argument where one is given, which ToPositional refuses before
  // anything reaches the server.
  EXPECT_FALSE(database.Execute("SELECT ?2", 1));
}

// The rows of a table with a clustered index follow it, in a new table and in one made before,
// whose rows and numbers are kept; one whose rows cannot follow it keeps the index beside them.
TEST_F(MysqlDatabaseTest, AnOlderTablesShorterTextIsWidenedKeepingItsRows) {
  const Database database = Open();
  TableDefinition older{.name = "notes",
                        .columns = {{"id", "varchar(255)"}, {"body", "varchar(255)"}},
                        .primary_key = {"id"}};
  ASSERT_OK(EnsureTable(database, older));
  ASSERT_OK(database.Execute("INSERT INTO notes VALUES(?,?)", "kept", "short"));
  const std::string longer(70'000, 'n');
  // The older column holds 255 characters, and the server has to refuse the text rather than cut
  // it. The same insert succeeds once the column is widened.
  EXPECT_FALSE(database.Execute("INSERT INTO notes VALUES(?,?)", "long", longer));

  // The key's text stays as it is.
  TableDefinition newer = older;
  // Both columns are now declared as text, but only "body" may change: "id" is in the primary key,
  // where a longtext could be indexed by a prefix only.
  newer.columns = {{"id", "text"}, {"body", "text"}};
  ASSERT_OK(EnsureTable(database, newer));
  ASSERT_OK(database.Execute("INSERT INTO notes VALUES(?,?)", "long", longer));
  using Note = std::tuple<std::string, std::string>;
  EXPECT_EQ(MUST(database.All<Note>("SELECT id, body FROM notes ORDER BY id")),
            (std::vector<Note>{{"kept", "short"}, {"long", longer}}));
  // Sorted by column name, "body" comes before "id", so the first type is that of the widened
  // column.
  EXPECT_EQ(MUST(database.All<std::string>(
                "SELECT data_type FROM information_schema.columns WHERE table_schema=DATABASE() "
                "AND table_name='notes' AND column_name IN ('id', 'body') ORDER BY column_name")),
            (std::vector<std::string>{"longtext", "varchar"}));
}

TEST_F(MysqlDatabaseTest, RowsFollowTheClusteredIndexOfANewOrAnOlderTable) {
  const Database database = Open();
  TableDefinition clustered = ShelfTable();
  // With this index the server's primary key becomes hub_id, placed_at, id: the clustered columns
  // first, then the table's own key to keep rows apart.
  clustered.indexes.push_back(
      {.name = "idx_shelves_placed", .columns = {"hub_id", "placed_at"}, .clustered = true});
  // Reads the columns of a table's primary key in key order, as the server reports them, since
  // that order decides how InnoDB lays out the rows.
  const auto primary_key = [&](std::string_view table) {
    return MUST(database.All<std::string>(
        "SELECT column_name FROM information_schema.statistics WHERE table_schema=DATABASE() AND "
        "table_name=? AND index_name='PRIMARY' ORDER BY seq_in_index",
        table));
  };
  const Time placed = MUST(ParseRfc3339("2026-03-01T10:20:30Z"));
  const auto shelf = [&](std::string_view hub, std::string_view name, int minutes) {
    return Shelf{.hub_id = std::string(hub),
                 .name = std::string(name),
                 .placed_at = placed + std::chrono::minutes(minutes)};
  };

  ASSERT_OK(EnsureTable(database, ShelfTable()));
  // The rows get the numbers 1, 2 and 3, while the clustered order is third, second, first. Names
  // read by number below thus show that the rebuilt table kept its numbers and did not count anew.
  for (const Shelf& made :
       {shelf("b", "first", 2), shelf("a", "second", 1), shelf("a", "third", 0)}) {
    ASSERT_OK(Insert(database, "shelves", made, "id"));
  }
  ASSERT_OK(EnsureTable(database, clustered));
  ASSERT_OK(EnsureTable(database, clustered));
  EXPECT_EQ(primary_key("shelves"), (std::vector<std::string>{"hub_id", "placed_at", "id"}));
  // The primary key does this index's work, so a second index of the same columns would only cost
  // space and writes.
  EXPECT_FALSE(MUST(HasIndex(database, "shelves", "idx_shelves_placed")));
  EXPECT_EQ(MUST(database.All<std::string>("SELECT name FROM shelves ORDER BY id")),
            (std::vector<std::string>{"first", "second", "third"}));
  // Another index still holds equal values in the order of their numbers.
  EXPECT_EQ(MUST(database.All<std::string>("SELECT column_name FROM information_schema.statistics "
                                           "WHERE table_schema=DATABASE() AND table_name=? AND "
                                           "index_name=? ORDER BY seq_in_index",
                                           "shelves", "idx_shelves_note")),
            (std::vector<std::string>{"note", "id"}));
  // Numbers stay unique and go on counting.
  EXPECT_EQ(MUST(Insert(database, "shelves", shelf("c", "fourth", 0), "id")).last_row_id, 4);
  // Row 4 belongs to hub "c", so the primary key would be free with the number 1 too. Only a
  // unique key on "id" alone can refuse this.
  EXPECT_TRUE(database.Execute("UPDATE shelves SET id=1 WHERE id=4").error().Is(kErrDuplicate));

  TableDefinition fresh = clustered;
  fresh.name = "racks";
  ASSERT_OK(EnsureTable(database, fresh));
  EXPECT_EQ(primary_key("racks"), (std::vector<std::string>{"hub_id", "placed_at", "id"}));
  ASSERT_OK(Insert(database, "racks", shelf("a", "one", 0), "id"));
  // Another hub, name and time than the row before, so the number 1 is all that clashes.
  EXPECT_TRUE(Insert(database, "racks", Shelf{.id = 1, .hub_id = "b"}).error().Is(kErrDuplicate));

  TableDefinition older = ShelfTable();
  older.name = "cupboards";
  ASSERT_OK(EnsureTable(database, older));
  // The row has NULL in hub_id and placed_at, which a primary key cannot hold, so this table
  // cannot be clustered by them.
  ASSERT_OK(database.Execute("INSERT INTO cupboards(name) VALUES('no hub')"));
  older.indexes = clustered.indexes;
  ASSERT_OK(EnsureTable(database, older));
  EXPECT_EQ(primary_key("cupboards"), std::vector<std::string>{"id"});
  EXPECT_TRUE(MUST(HasIndex(database, "cupboards", "idx_shelves_placed")));
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM cupboards")), 1);
}

TEST_F(MysqlDatabaseTest, TransactionsFollowOneAnotherAndUndoWhatFailed) {
  // Shorter than the default of 10 seconds, so that the busy transaction further down gives up
  // soon.
  const Database database = Open({.lock_timeout = 1s});
  ASSERT_OK(EnsureTable(database, ShelfTable()));

  const Status failed = database.Transact([&](Connection& transaction) -> Status {
    TRY(transaction.Execute("INSERT INTO shelves(hub_id,name) VALUES('h','kept')"));
    // The inner failure undoes the inner insert alone. It is kept in a variable and not passed on,
    // so the outer transaction goes on and commits.
    const Status inner = transaction.Transact([&](Connection& nested) -> Status {
      TRY(nested.Execute("INSERT INTO shelves(hub_id,name) VALUES('h','undone')"));
      return Error("inner failure");
    });
    EXPECT_FALSE(inner);
    // A query's rows can be read while the same transaction writes.
    Cursor cursor = TRY(transaction.Query("SELECT name FROM shelves"));
    // The rows were read before the loop starts, so it runs once, for "kept", and does not meet
    // the copy that it inserts.
    while (TRY(cursor.Next())) {
      TRY(transaction.Execute("INSERT INTO shelves(hub_id,name) VALUES('h',?)",
                              cursor.Current().Get<std::string>() + "-copy"));
    }
    return {};
  });
  ASSERT_OK(failed);
  EXPECT_EQ(MUST(database.All<std::string>("SELECT name FROM shelves ORDER BY name")),
            (std::vector<std::string>{"kept", "kept-copy"}));

  // A second transaction waits for the first, and gives up as SQLite does when it is busy.
  std::atomic<bool> inside = false;
  std::atomic<bool> leave = false;
  // Holds a transaction open from another thread until told to leave. "inside" is set in its body,
  // that is after the transaction has begun and taken its lock.
  std::thread holder([&] {
    EXPECT_OK(database.Transact([&](Connection&) -> Status {
      inside = true;
      while (!leave) std::this_thread::sleep_for(10ms);
      return {};
    }));
  });
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  // Neither transaction touches a row, so the wait can come only from the lock taken at the
  // beginning.
  const Status busy = database.Transact([](Connection&) -> Status { return {}; });
  EXPECT_TRUE(busy.error().Is(kErrBusy)) << ErrorText(busy);
  leave = true;
  holder.join();
  EXPECT_OK(database.Transact([](Connection&) -> Status { return {}; }));
}

TEST_F(MysqlDatabaseTest, AServerThatRestartsIsReachedAgainAndALostCommitIsAnError) {
  const Database database = Open();
  ASSERT_OK(EnsureTable(database, ShelfTable()));
  ASSERT_OK(database.Execute("INSERT INTO shelves(hub_id,name) VALUES('h','before')"));

  // Ends the pooled connections along with the statements prepared on them. The next insert has to
  // reach the server over a new connection without the caller seeing an error.
  server_.Restart();
  ASSERT_OK(database.Execute("INSERT INTO shelves(hub_id,name) VALUES('h','after')"));

  const Status lost = database.Transact([&](Connection& transaction) -> Status {
    TRY(transaction.Execute("INSERT INTO shelves(hub_id,name) VALUES('h','lost')"));
    // The body still returns success, so the error has to come from the end of the transaction.
    // Repeating only the commit on a new connection would report a row that was never kept.
    server_.Restart();
    return {};
  });
  EXPECT_FALSE(lost);
  EXPECT_EQ(MUST(database.All<std::string>("SELECT name FROM shelves ORDER BY id")),
            (std::vector<std::string>{"before", "after"}));
}

TEST(MysqlServerTest, ComesFromTheEnvironmentAndNeverShowsThePassword) {
  const ScopedEnvironment host("MYSQL_HOST", "db.local");
  const ScopedEnvironment user("MYSQL_USER", "coordinator");
  const ScopedEnvironment password("MYSQL_PASSWORD", "s3cr@t/pw");
  const ScopedEnvironment database("MYSQL_DATABASE", "primary");
  // Unset on purpose, so that a value in the environment of whoever runs the tests cannot replace
  // the default port 3306 expected below.
  const ScopedEnvironment port("MYSQL_PORT", std::nullopt);
  const ScopedEnvironment sensor("MYSQL_SENSOR_DATABASE", std::nullopt);
  const MysqlServer server = *MUST(MysqlServer::FromEnvironment());
  EXPECT_EQ(server.ConnectionText(server.database),
            "coordinator:@tcp(db.local:3306)/primary?charset=utf8mb4&parseTime=True&loc=Local");
  EXPECT_EQ(server.sensor_database, "");
  // The password contains "@" and "/", which also separate the parts of a connection text. It has
  // to come through whole.
  const mysql::Dsn dsn = MUST(server.DsnOf("readings"));
  EXPECT_EQ(dsn.password, "s3cr@t/pw");
  EXPECT_EQ(dsn.database, "readings");
}

}  // namespace
}  // namespace velmor::admin
