/*
 * Tests the reading store on real database files in a temporary folder, writing through a Store
 * and reading back through a StoreReader on a connection of its own. Readings carry their number
 * as data, so an expected list of strings names the rows and their order. Triggers that refuse
 * rows and a wrapped SQLite file layer that refuses syncs bring about the failures. The sync tests
 * depend on when a connection is opened, as the wrapper affects just the logs opened while it is
 * registered.
 */
#include "platform/readings/store.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <atomic>

#include "base/file.h"
#include "platform/readings/store_reader.h"
#include "support/expect.h"

namespace velmor::readings {
namespace {

using testing::ElementsAre;

// The number serves as both time stamp and data. In an empty store that is filled with 0, 1, 2 and
// so on, the row holding n has the "Id" n + 1.
Reading Numbered(int number, std::string layer = "layer") {
  return {.origin = {.layer_id = std::move(layer)},
          .timestamp = Time::FromUnix(number),
          .data_type = DataType::kInt,
          .data = number};
}

// Counts the syncs of the write-ahead logs that connections opened after it open, while it lives,
// and fails as many as it is asked to.
class LogSyncs {
 public:
  // The copy of the platform's default VFS keeps its other functions, so just the name and the
  // opening of files differ. Registering it as the default lets code that names no VFS pass
  // through it. Connections opened earlier keep the one they have.
  LogSyncs() : vfs_(*base_) {
    vfs_.zName = "log-syncs";
    vfs_.xOpen = &Open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // SQLite connections keep a pointer to their VFS, so this object must outlive those opened
  // through it. The tests declare it before their stores and readers, which are then destroyed
  // first.
  ~LogSyncs() { sqlite3_vfs_unregister(&vfs_); }

  int Count() const { return count_; }
  void Fail(int syncs) { failures_ = syncs; }

 private:
  static int Open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    const int code = base_->xOpen(base_, name, file, flags, out_flags);
    // Database files and other journals keep their own methods, so their syncs are neither counted
    // nor failed.
    if (code != SQLITE_OK || (flags & SQLITE_OPEN_WAL) == 0 || file->pMethods == nullptr) {
      return code;
    }
    // The table that SQLite hands out is constant and shared, hence the changed copy. The base VFS
    // has just set the pointer, so sync_ receives the real function and not the lambda below,
    // which would call itself.
    methods_ = *file->pMethods;
    sync_ = methods_.xSync;
    methods_.xSync = [](sqlite3_file* log, int sync_flags) {
      ++count_;
      // A failed sync is counted as well, and nothing reaches the disk for it.
      if (failures_ > 0) {
        --failures_;
        return SQLITE_IOERR_FSYNC;
      }
      return sync_(log, sync_flags);
    };
    file->pMethods = &methods_;
    return code;
  }

  // Looked up during static initialization, before a test can register a LogSyncs, so it is the
  // platform's own VFS and not the wrapper.
  static inline sqlite3_vfs* const base_ = sqlite3_vfs_find(nullptr);
  static inline sqlite3_io_methods methods_{};
  static inline int (*sync_)(sqlite3_file*, int) = nullptr;
  static inline std::atomic<int> count_ = 0;
  static inline std::atomic<int> failures_ = 0;
  sqlite3_vfs vfs_;
};

class StoreTest : public testing::Test {
 protected:
  // The pointers refer to the elements of `readings`, which stay in place for the length of the
  // call. The outcomes come back in the same order.
  std::vector<Result<int64_t>> InsertAll(const std::vector<Reading>& readings) const {
    std::vector<const Reading*> pointers;
    for (const Reading& reading : readings) pointers.push_back(&reading);
    return store_.InsertAll(pointers);
  }

  // The data of the selected rows.
  std::vector<std::string> Select(const Selection& selection) const {
    Scan scan = MUST(reader_.Select({}, selection));
    std::vector<std::string> data;
    // An empty batch is the sign of the end, so the loop asks once more after the last rows.
    for (auto rows = MUST(scan.NextBatch({})); !rows.empty(); rows = MUST(scan.NextBatch({}))) {
      for (const Row& row : rows) data.push_back(row.data);
    }
    return data;
  }

  // The order of these members matters: the folder must exist before the store and be removed
  // after both connections close, and the store creates the file that StoreReader::Open()
  // requires.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  Store store_ = MUST(Store::Open(folder_.Path("db/sensordata.db")));
  StoreReader reader_ = MUST(StoreReader::Open(folder_.Path("db/sensordata.db")));
  const sqlite::Database& database_ = reader_.GetDatabase();
};

TEST_F(StoreTest, KeepsEveryTypeInItsStoredForm) {
  const struct {
    DataType type;
    std::string_view posted, stored;
  } cases[] = {
      {DataType::kInt, "+9007199254740993", "9007199254740993"},
      {DataType::kDouble, "1e3", "1000"},
      {DataType::kString, "007", "007"},
      {DataType::kJson, R"({"b": 1.0, "a": null})", R"({"a":null,"b":1})"},
      {DataType::kJson, R"("text")", R"("text")"},
      {DataType::kBinary, "AQID", "AQID"},
  };
  // The stamp is posted at +09:00 and stored in UTC with nine decimals: 12:04:05.12 becomes
  // 03:04:05.120000000Z. The integer is 2^53 + 1, which a double cannot hold, so a detour through
  // one would show.
  for (const auto& test : cases) {
    const Reading reading{{"a", "l", "k", "v", "p"},
                          MUST(ParseRfc3339("2024-05-01T12:04:05.12+09:00")),
                          "d",
                          test.type,
                          MUST(DataFromString(test.posted, test.type))};
    const int64_t id = MUST(store_.Insert(reading));

    const Row row = MUST(database_.One<Row>("SELECT * FROM SensorData WHERE Id=?", id));
    EXPECT_EQ(row.timestamp, "2024-05-01T03:04:05.120000000Z");
    EXPECT_EQ(row.data, test.stored);
    const Reading found = MUST(store_.Find(id)).value();
    EXPECT_EQ(found.data, reading.data);
    EXPECT_EQ(found.origin, reading.origin);
  }

  ASSERT_OK(database_.Execute("UPDATE SensorData SET Timestamp='2024-05-01T03:04:05Z'"));
  // The row is there, but its stamp now lacks the nine decimals, so this is an error and not an
  // absent reading.
  EXPECT_FALSE(store_.Find(1));
}

TEST_F(StoreTest, KeepsTheStoredFormOfJsonWithEveryDigitOfItsWholeNumbers) {
  const std::string_view posted = R"({"b": 18446744073709551615, "a": [-9007199254740993, 2.50]})";
  EXPECT_EQ(MUST(StoredForm("1e3", DataType::kDouble)), "1000");
  // 1e400 is beyond the range of a double, so the text has no stored form.
  EXPECT_FALSE(StoredForm("[1e400]", DataType::kJson));

  Reading reading = Numbered(1);
  reading.data_type = DataType::kJson;
  reading.data = MUST(DataFromString(posted, DataType::kJson));
  // 18446744073709551615 is 2^64 - 1, too large for int64_t. The stored text is made from the
  // posted one, with sorted keys and 2.50 shortened to 2.5, but with the whole numbers intact.
  reading.stored_data = MUST(StoredForm(posted, DataType::kJson));
  const int64_t id = MUST(store_.Insert(reading));
  EXPECT_EQ(MUST(database_.One<Row>("SELECT * FROM SensorData WHERE Id=?", id)).data,
            R"({"a":[-9007199254740993,2.5],"b":18446744073709551615})");
  EXPECT_EQ(MUST(store_.Find(id)).value().data, reading.data);
}

TEST_F(StoreTest, TheLastOfALayerIsTheLastInserted) {
  InsertAll({Numbered(9), Numbered(1), Numbered(5, "other")});
  // By time stamp the answer would be 9; by insertion it is 1.
  EXPECT_EQ(MUST(store_.LastOfLayer("layer"))->data, Value(1));
  EXPECT_FALSE(MUST(store_.LastOfLayer("none")));
}

// A store of an earlier version gains the index of binding and stamp when it is opened, and keeps
// its rows: the latest reading of each binding read every row without it.
TEST(StoreMigrationTest, AStoreWithoutTheIndexOfBindingAndStampGetsItAndKeepsItsRows) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("sensordata.db");
  const std::string_view count_index =
      "SELECT count(*) FROM sqlite_master WHERE name='VirtualDeviceTimestampIndex'";
  {
    const Store store = MUST(Store::Open(path));
    for (int number = 0; number < 3; ++number) ASSERT_OK(store.Insert(Numbered(number)));
    const sqlite::Database database = MUST(sqlite::Database::Open(path));
    ASSERT_EQ(MUST(database.One<int64_t>(count_index)), 1);
    // Dropping the index and setting the version back makes the file look like one of version 4,
    // so that the next Open() has a migration to run.
    ASSERT_OK(database.Execute(R"(DROP INDEX "VirtualDeviceTimestampIndex")"));
    ASSERT_OK(database.Execute("UPDATE schema_migrations SET version=4"));
  }
  const Store store = MUST(Store::Open(path));
  const sqlite::Database database = MUST(sqlite::Database::Open(path));
  EXPECT_EQ(MUST(database.One<int64_t>(count_index)), 1);
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM SensorData")), 3);
}

TEST_F(StoreTest, AFailedRowCostsNoOther) {
  ASSERT_OK(
      database_.Execute("CREATE TRIGGER refuse BEFORE INSERT ON SensorData WHEN new.Data='2' "
                        "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"));
  // RAISE(ROLLBACK) undoes the whole transaction, so a row inserted before the refused one in the
  // same transaction would be lost too unless it were inserted again. The refused row uses up no
  // identifier: the third reading gets 2.
  const auto outcomes = InsertAll({Numbered(1), Numbered(2), Numbered(3)});
  EXPECT_EQ(ErrorText(outcomes[1]), "refused");
  EXPECT_EQ(MUST(outcomes[2]), 2);
  EXPECT_THAT(Select({}), ElementsAre("1", "3"));
}

TEST_F(StoreTest, ReadersSeeTheRowsBeforeTheyAreSyncedAndFailuresToo) {
  const Reading one = Numbered(1);
  const Reading* const rows[] = {&one};
  std::vector<std::string> seen;
  // The callback reads through the other connection, so the row it sees has already been
  // committed.
  const auto outcomes = store_.InsertAll(rows, [&] { seen = Select({}); });
  EXPECT_EQ(MUST(outcomes[0]), 1);
  EXPECT_THAT(seen, ElementsAre("1"));

  ASSERT_OK(
      database_.Execute("CREATE TRIGGER refuse BEFORE INSERT ON SensorData "
                        "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"));
  bool called = false;
  EXPECT_EQ(ErrorText(store_.InsertAll(rows, [&] { called = true; })[0]), "refused");
  EXPECT_TRUE(called);
}

TEST_F(StoreTest, AnOpenCursorDoesNotBlockInserts) {
  InsertAll({Numbered(1), Numbered(2)});
  sqlite::Cursor cursor = MUST(database_.Query("SELECT * FROM SensorData"));
  // One step leaves the statement open with a row still to come, and with it a read transaction,
  // which in write-ahead mode does not hold up a writer.
  ASSERT_TRUE(MUST(cursor.Next()));
  EXPECT_OK(store_.Insert(Numbered(3)));
}

TEST_F(StoreTest, SelectsAndDeletesAcrossBatches) {
  EXPECT_TRUE(Select({}).empty());
  EXPECT_EQ(MUST(reader_.LastGivenId()), 0);
  std::vector<Reading> readings;
  for (int number = 0; number < 5000; ++number) {
    readings.push_back(Numbered(number, number % 2 == 0 ? "even" : "odd"));
  }
  InsertAll(readings);

  EXPECT_EQ(Select({.layer_id = "odd"}).size(), 2500);
  // `newest` picks the last two matches but keeps them in the order of insertion.
  EXPECT_THAT(Select({.layer_id = "even", .newest = 2}), ElementsAre("4996", "4998"));
  EXPECT_THAT(Select({.start = Time::FromUnix(7), .end = Time::FromUnix(9)}),
              ElementsAre("7", "8"));
  // A bound past the year 9999 compares as a time, not as a text with five digits in its year.
  const Time beyond = Time::FromCivil({.year = 10000}, Zone::Utc());
  EXPECT_TRUE(Select({.start = beyond}).empty());
  EXPECT_EQ(Select({.end = beyond}).size(), 5000);
  // Rows by identifier, whatever their time stamps.
  EXPECT_THAT(Select({.after_id = 4997}), ElementsAre("4997", "4998", "4999"));
  // The identifiers 3 and 4 belong to the numbers 2 and 3. The bound on time admits both, so it
  // takes nothing away.
  EXPECT_THAT(Select({.end = Time::FromUnix(4000), .after_id = 2, .up_to_id = 4}),
              ElementsAre("2", "3"));
  EXPECT_EQ(MUST(reader_.LastGivenId()), 5000);

  // The cutoff itself is included: 0 to 4998 are 4999 rows.
  EXPECT_EQ(MUST(reader_.DeleteUpTo({}, FormatStoredTime(Time::FromUnix(4998)))), 4999);
  EXPECT_THAT(Select({}), ElementsAre("4999"));
  // An identifier is never given twice, so the last stays the last when its row is gone.
  EXPECT_EQ(MUST(reader_.DeleteUpTo({}, FormatStoredTime(Time::FromUnix(5000)))), 1);
  EXPECT_EQ(MUST(reader_.LastGivenId()), 5000);
  EXPECT_FALSE(StoreReader::Open(folder_.Path("absent.db")));
}

// A store made or mended by hand may hold any identifier.
TEST_F(StoreTest, AScanEndsAtTheLargestIdentifier) {
  InsertAll({Numbered(1, "layer"), Numbered(2, "layer")});
  MUST(database_.Execute("UPDATE SensorData SET Id=9223372036854775807 WHERE Id=2"));

  for (const Selection& selection : {Selection{}, Selection{.newest = 1}}) {
    Scan scan = MUST(reader_.Select({}, selection));
    std::vector<std::string> data;
    // A fixed number of batches, so that a scan whose next identifier overflowed and began again
    // would show repeated rows instead of looping for ever.
    for (int batch = 0; batch < 3; ++batch) {
      for (const Row& row : MUST(scan.NextBatch({}))) data.push_back(row.data);
    }
    EXPECT_EQ(data.size(), selection.newest ? 1 : 2);
    EXPECT_EQ(data.back(), "2");
  }
}

TEST_F(StoreTest, TheLastGivenIdentifierOutlivesAPowerCut) {
  const Reading one = Numbered(1);
  const Reading* const rows[] = {&one};
  // Read before the store's own sync.
  store_.InsertAll(rows, [&] {
    // Made inside the callback, after the fixture's connections were opened, so the syncs it sees
    // come from the reader below. Being read-only does not spare that reader the sync.
    const LogSyncs syncs;
    const StoreReader reader =
        MUST(StoreReader::Open(folder_.Path("db/sensordata.db"), {.read_only = true}));
    EXPECT_EQ(MUST(reader.LastGivenId()), 1);
    EXPECT_GT(syncs.Count(), 0);
  });

  // A file with a rollback journal has no log to sync.
  const sqlite::Database journaled = MUST(sqlite::Database::Open(folder_.Path("journaled.db")));
  // AUTOINCREMENT makes SQLite create its table of the highest identifiers given, which has no
  // entry yet, hence 0.
  MUST(journaled.Execute("CREATE TABLE SensorData(Id integer PRIMARY KEY AUTOINCREMENT)"));
  EXPECT_EQ(MUST(MUST(StoreReader::Open(folder_.Path("journaled.db"))).LastGivenId()), 0);
}

TEST_F(StoreTest, AFailedSyncOfTheLogIsMadeGoodByCopyingTheLogIntoTheFile) {
  LogSyncs syncs;
  const std::string path = folder_.Path("failing/sensordata.db");
  const Store store = MUST(Store::Open(path));
  // What the database file holds without its log, as a log cut short by a power cut leaves it.
  const auto in_file = [&] {
    // Under another name the copy does not find the log that lies beside the original.
    MUST(WriteFile(folder_.Path("copy.db"), MUST(ReadFile(path))));
    return MUST(MUST(sqlite::Database::Open(folder_.Path("copy.db")))
                    .All<std::string>("SELECT Data FROM SensorData ORDER BY Id"));
  };

  // The sync after the commit fails, but copying the log succeeds, so the insert does too and the
  // row is in the file.
  syncs.Fail(1);
  EXPECT_EQ(MUST(store.Insert(Numbered(1))), 1);
  EXPECT_THAT(in_file(), ElementsAre("1"));

  // The emptied log starts again, and a good sync needs no copy.
  EXPECT_OK(store.Insert(Numbered(2)));
  EXPECT_THAT(in_file(), ElementsAre("1"));

  // The copy fails too: the reading is not taken for stored, and the next commit makes it good.
  syncs.Fail(2);
  // The first failure hits the sync after the commit, the second the sync of the log that SQLite
  // makes before copying it.
  EXPECT_EQ(ErrorText(store.Insert(Numbered(3))),
            "failed to sync the write-ahead log: disk I/O error");
  EXPECT_OK(store.Insert(Numbered(4)));
  // 3 is present although its insert reported an error: it had been committed, and just its
  // survival of a power cut was in doubt.
  EXPECT_THAT(in_file(), ElementsAre("1", "2", "3", "4"));
}

TEST_F(StoreTest, AReadOnlyReaderSelectsAndChangesNothing) {
  InsertAll({Numbered(1), Numbered(2)});
  const StoreReader reader =
      MUST(StoreReader::Open(folder_.Path("db/sensordata.db"), {.read_only = true}));
  Scan scan = MUST(reader.Select({}, {.newest = 1}));
  EXPECT_EQ(MUST(scan.NextBatch({})).at(0).data, "2");
  // Refused although both rows lie before the cutoff; the next line shows that they are still
  // there.
  EXPECT_FALSE(reader.DeleteUpTo({}, FormatStoredTime(Time::FromUnix(9))));
  EXPECT_THAT(Select({}), ElementsAre("1", "2"));
  EXPECT_FALSE(StoreReader::Open(folder_.Path("absent.db"), {.read_only = true}));
}

}  // namespace
}  // namespace velmor::readings
