/*
 * Runs the database layer against real files, one temporary folder and one freshly created Items
 * table per test. Each test drives the public calls and then checks what SQLite stored or which
 * kind of error came back. Several open a second Database or Connection on the same file, since
 * locks, visibility of commits and a file replaced underneath can be seen only from another
 * handle. Some also change the file itself, by link, rename or removal, between the calls.
 */
#include "base/sqlite/database.h"

#include <gmock/gmock.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/task.h"
#include "support/expect.h"

namespace velmor::sqlite {
namespace {

using testing::ElementsAre;

// Because of kColumns, one Item fills both parameters of kInsert and is read back from two
// columns. A default Item equals a row holding an empty name and a NULL count.
struct Item {
  std::string name;
  std::optional<int64_t> count;

  bool operator==(const Item&) const = default;
  static constexpr std::tuple kColumns{&Item::name, &Item::count};
};

constexpr std::string_view kInsert = "INSERT INTO Items VALUES(?,?)";

class DatabaseTest : public testing::Test {
 protected:
  DatabaseTest() { MUST(database_.Execute("CREATE TABLE Items(Name text UNIQUE, Count)")); }

  std::vector<std::string> Names() const {
    return MUST(database_.All<std::string>("SELECT Name FROM Items ORDER BY Name"));
  }

  // The order of these three matters: each is initialized from the one before it, and destruction
  // runs backwards, so the database goes before its folder does.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::string path_ = folder_.Path("test.db");
  Database database_ = MUST(Database::Open(path_));
};

TEST_F(DatabaseTest, ValuesComeBackAsTheyWentIn) {
  // The length is given because the text contains a NUL: taken as a C string it would end after 8
  // of its 11 bytes.
  const Item hostile{std::string("'); DROP\0--", 11), INT64_MIN};
  ASSERT_OK(database_.Execute(kInsert, hostile));
  EXPECT_EQ(MUST(database_.Execute(kInsert, "", std::nullopt)).last_row_id, 2);
  EXPECT_THAT(MUST(database_.All<Item>("SELECT * FROM Items")), ElementsAre(hostile, Item{}));

  using Mixed = std::tuple<std::string, double, bool>;
  // Positional values skip the named parameter: the blob goes to the first "?" and true to the
  // last, although :half stands between them. An empty blob must stay a blob, whereas binding a
  // null pointer would make it NULL and typeof would say "null".
  EXPECT_EQ(MUST(database_.One<Mixed>("SELECT typeof(?), :half, ? -- end", Blob{}, true,
                                      Argument::Named("half", 0.5))),
            Mixed("blob", 0.5, true));

  // A time is stored in its text form, whether it goes by position or by name.
  const Time time = Time::FromUnix(1714555815, 123456789);
  using Times = std::tuple<std::string, Time>;
  // The first column is read as a string to show the stored text itself, the second as a Time to
  // show that it parses back.
  EXPECT_EQ(MUST(database_.One<Times>("SELECT ?, :at", time, Argument::Named("at", time))),
            Times(FormatStoredTime(time), time));
}

// Only four digits of year keep the stored texts in the order of the times and readable: a time
// outside them is refused rather than stored where no range finds it and read back as year 1.
TEST_F(DatabaseTest, TimesOutsideTheYearsOfTheStoredFormAreRefused) {
  const Time first = Time::FromCivil({.year = 0, .month = 1, .day = 1}, Zone::Utc());
  // Minutes are left at zero, so adding one hour below lands exactly on the first moment of year
  // 10000.
  const Time last =
      Time::FromCivil({.year = 9999, .month = 12, .day = 31, .hour = 23}, Zone::Utc());
  EXPECT_EQ(MUST(database_.One<Time>("SELECT ?", first)), first);
  EXPECT_EQ(MUST(database_.One<Time>("SELECT ?", last)), last);
  for (const Time& outside :
       {first - Duration(1), last + std::chrono::hours(1),
        Time::FromCivil({.year = 12000, .month = 1, .day = 1}, Zone::Utc())}) {
    EXPECT_TRUE(database_.Execute(kInsert, outside, 1).Is(kErrUnstorableTime))
        << FormatStoredTime(outside);
    EXPECT_TRUE(
        database_.One<Time>("SELECT :at", Argument::Named("at", outside)).Is(kErrUnstorableTime));
  }
  // The refusal comes before the statement runs, so none of the inserts has left a row.
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT count(*) FROM Items")), 0);
}

// The library's tally of its memory would take a lock of the whole process around every
// allocation of every connection.
TEST_F(DatabaseTest, TheLibraryKeepsNoTallyOfItsMemory) {
  ASSERT_OK(database_.Execute(kInsert, std::string(100000, 'x'), 1));
  EXPECT_EQ(MUST(database_.One<int64_t>("SELECT length(Name) FROM Items")), 100000);
  // The long text above has made the library allocate, so zero here means that it does not count,
  // not that it has used nothing.
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(DatabaseTest, FailuresHaveIdentities) {
  ASSERT_OK(database_.Execute(kInsert, "a", 1));
  const Result<Changes> again = database_.Execute(kInsert, "a", 2);
  EXPECT_TRUE(again.Is(kErrDuplicate));
  EXPECT_EQ(ExtendedCode(again.error()), kCodeConstraintUnique);

  EXPECT_TRUE(database_.One<int>("SELECT 1 WHERE 0").Is(kErrNoRows));
  // kInsert has two parameters: one argument too few and one too many both fail, instead of
  // binding NULL or dropping a value.
  EXPECT_FALSE(database_.Execute(kInsert, "few"));
  EXPECT_FALSE(database_.Execute(kInsert, "many", 1, 2));
  // SQLite's own change counter is not reset by a CREATE TABLE, so a count taken straight from it
  // could repeat that of an earlier insert.
  EXPECT_EQ(MUST(database_.Execute("CREATE TABLE Other(x)")).rows, 0);
  EXPECT_FALSE(Database::Open(folder_.Path("absent.db"), {.access = Options::Access::kReadWrite}));

  database_.Close();
  EXPECT_TRUE(database_.Execute("SELECT 1").Is(kErrClosed));
}

// A database in a folder that others write: a link at its name would have it made or changed
// where the link leads.
TEST_F(DatabaseTest, ALinkAtTheNameIsRefusedWhereAsked) {
  const std::string linked = folder_.Path("linked.db");
  const std::string elsewhere = folder_.Path("elsewhere.db");
  ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
  const Options refusing{.refuse_link = true, .setup = std::string(kDurableWriteAheadLog)};
  const Result<Database> refused = Database::Open(linked, refusing);
  ASSERT_TRUE(refused.Is(kErrOutsideFolder)) << refused.error().Text();
  // The link dangles at this point, so a file here would prove that the refused opening had
  // followed it and created the target.
  EXPECT_FALSE(PathExists(elsewhere));
  {
    // Without the option the link is followed and the target is made. The inner scope closes this
    // database before its file is renamed.
    const Database database = MUST(Database::Open(linked));
    ASSERT_OK(database.Execute("CREATE TABLE t (x)"));
  }
  EXPECT_TRUE(Database::Open(linked, refusing).Is(kErrOutsideFolder));
  // This takes away the link and leaves its target, which then moves to the name as a regular
  // file. The insert at the end needs table t, so it also shows that the same file was opened.
  ASSERT_OK(Remove(linked));
  ASSERT_OK(Rename(elsewhere, linked));
  const Database database = MUST(Database::Open(linked, refusing));
  EXPECT_OK(database.Execute("INSERT INTO t VALUES (1)"));
}

TEST_F(DatabaseTest, OnlyWhatSucceedsIsCommitted) {
  // Inserts before it fails, so a missing rollback would show up as a row named "failed".
  const auto insert_and_fail = [](Connection& transaction) -> Status {
    TRY(transaction.Execute(kInsert, "failed", 0));
    return Error("no");
  };
  EXPECT_EQ(ErrorText(database_.Transact(insert_and_fail)), "no");
  EXPECT_ANY_THROW((void)database_.Transact([](Connection& transaction) -> Status {
    TRY(transaction.Execute(kInsert, "thrown", 0));
    throw std::runtime_error("thrown");
  }));
  // Leaves a transaction open on purpose. It must neither block the next Transact nor be committed
  // by it, so its row is missing from the final list.
  ASSERT_OK(database_.Execute("BEGIN; INSERT INTO Items VALUES('left open',0)"));

  ASSERT_OK(database_.Transact([&](Connection& transaction) {
    // The nested transaction undoes its own insert only; the outer one goes on and commits "kept".
    EXPECT_FALSE(transaction.Transact(insert_and_fail));
    return transaction.Execute(kInsert, "kept", 0);
  }));
  EXPECT_THAT(Names(), ElementsAre("kept"));
}

TEST_F(DatabaseTest, EveryCommitToAJournaledFileCountsUpItsHeader) {
  const File file = MUST(File::Open(path_));
  const uint32_t before = MUST(ReadChangeCounter(file)).value();
  ASSERT_OK(database_.Execute(kInsert, "one", 1));
  EXPECT_EQ(MUST(ReadChangeCounter(file)), before + 1);

  // A write-ahead log's commits leave the header alone, and it says so.
  const Database logged = MUST(
      Database::Open(folder_.Path("logged.db"), {.setup = std::string(kLaterSyncedWriteAheadLog)}));
  MUST(logged.Execute("CREATE TABLE Items(Name text UNIQUE, Count)"));
  EXPECT_EQ(MUST(ReadChangeCounter(MUST(File::Open(folder_.Path("logged.db"))))), std::nullopt);
}

TEST_F(DatabaseTest, ALaterSyncedCommitIsSeenAtOnceAndSyncedOnRequest) {
  const Database later = MUST(
      Database::Open(folder_.Path("later.db"), {.setup = std::string(kLaterSyncedWriteAheadLog)}));
  MUST(later.Execute("CREATE TABLE Items(Name text UNIQUE, Count)"));
  Connection writer = MUST(later.Connect(Context()));
  ASSERT_OK(writer.Transact(
      [](Connection& transaction) { return transaction.Execute(kInsert, "seen", 1); }));
  // A separate Database sees the row before SyncLog is called: syncing concerns durability, not
  // visibility.
  const Database reader = MUST(Database::Open(folder_.Path("later.db")));
  EXPECT_EQ(MUST(reader.One<std::string>("SELECT Name FROM Items")), "seen");
  EXPECT_OK(writer.SyncLog());

  // A rollback journal is synced by its commits, and has no log to sync.
  Connection journaled = MUST(database_.Connect(Context()));
  MUST(journaled.Execute(kInsert, "journaled", 1));
  EXPECT_TRUE(journaled.SyncLog().Is(kErrNoLog));
}

TEST_F(DatabaseTest, WaitsEndWithTheContextOrTheBusyTimeout) {
  // Every call makes a new connection with 20 ms of its own, so time spent in one check is not
  // taken from the next.
  const auto limited = [&] { return MUST(database_.Connect(Context().WithTimeout(20ms))); };
  EXPECT_TRUE(
      limited()
          .One<int>("WITH n(i) AS (SELECT 1 UNION ALL SELECT i FROM n) SELECT sum(i) FROM n")
          .Is(kErrDeadlineExceeded));

  const Connection holder = MUST(database_.Connect({}));
  // Takes the write lock at once, without writing anything, and keeps it for the rest of the test.
  ASSERT_OK(holder.Execute("BEGIN IMMEDIATE"));
  EXPECT_TRUE(limited().Execute(kInsert, "a", 1).Is(kErrDeadlineExceeded));
  // No context limits this one, so the busy timeout ends the wait and the error is kErrBusy, not
  // an exceeded deadline.
  const Database impatient = MUST(Database::Open(path_, {.busy_timeout = 10ms}));
  EXPECT_TRUE(impatient.Execute(kInsert, "a", 1).Is(kErrBusy));
}

TEST_F(DatabaseTest, TheFileCanBeReplacedUnderLoad) {
  ASSERT_OK(database_.Execute(kInsert, "saved", 0));
  const std::string saved = MUST(ReadFile(path_));
  ASSERT_OK(database_.Execute(kInsert, "later", 0));

  std::atomic<int> queries = 0;
  TaskGroup readers;
  for (int reader = 0; reader < 4; ++reader) {
    ASSERT_OK(readers.Spawn([&](const Context& context) -> Status {
      // Counts successful queries only: a failing one ends its task with the error, which Wait
      // reports at the end.
      for (; !context.Done(); ++queries) TRY(database_.All<Item>("SELECT * FROM Items"));
      return {};
    }));
  }
  // Makes sure that the readers are well under way before the file is exchanged.
  ASSERT_TRUE(Eventually([&] { return queries > 100; }));
  ASSERT_OK(database_.WhileClosed({}, [&] { return ReplaceFile(path_, saved); }));

  EXPECT_THAT(Names(), ElementsAre("saved"));
  readers.Cancel();
  EXPECT_OK(readers.Wait());
}

TEST_F(DatabaseTest, AConnectionTellsWhenItsFileIsNoLongerAtItsPath) {
  const Connection connection = MUST(database_.Connect({}));
  EXPECT_FALSE(connection.HasMoved());
  ASSERT_OK(WriteFile(folder_.Path("other.db"), ""));
  // The connection still holds the old file open, while the path now leads to another one.
  ASSERT_EQ(std::rename(folder_.Path("other.db").c_str(), path_.c_str()), 0);
  EXPECT_TRUE(connection.HasMoved());

  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_TRUE(connection.HasMoved());
  const Database memory = MUST(Database::Open(":memory:"));
  // A database in memory has no path that it could have left.
  EXPECT_FALSE(MUST(memory.Connect({})).HasMoved());
}

TEST_F(DatabaseTest, CallersWaitingForTheReopeningAllEndWithTheirSharedContext) {
  constexpr int kCallers = 8;
  // The database stays closed for as long as this function runs, so no Connect inside it can
  // succeed and each caller has to wait for its context to end.
  ASSERT_OK(database_.WhileClosed({}, [&]() -> Status {
    // Repeated many times because the stop may meet the callers at any point on their way into the
    // wait.
    for (int round = 0; round < 200; ++round) {
      std::atomic<int> begun = 0;
      TaskGroup callers;
      for (int caller = 0; caller < kCallers; ++caller) {
        TRY(callers.Spawn([&](const Context& context) {
          ++begun;
          EXPECT_FALSE(database_.Connect(context));
        }));
      }
      while (begun < kCallers) std::this_thread::yield();
      // The callers hold a reference to begun, so none of them may outlive the round.
      callers.Stop();
    }
    return {};
  }));
}

}  // namespace
}  // namespace velmor::sqlite
