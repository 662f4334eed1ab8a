/*
 * Opens stores by DSN, as callers do, and drives them against real folders, archives, SQLite files
 * and a MySQL test server. One shared check covers what the writable drivers have in common, and
 * another sets many stores on one entry at once. The rest pins down where drivers differ: links
 * and size limits in folders, commits told by SQLite, lost connections in MySQL. Results are often
 * checked by a way round the store, such as reading the file itself.
 */
#include "platform/storage/storage.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/sqlite/database.h"
#include "net/sql/mysql/server_testing.h"
#include "support/expect.h"

namespace velmor::storage {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// What all drivers that can write have in common. Leaves the entries "a" and "b".
void ExpectKeepsEntries(Storage& storage) {
  // A NUL, a byte that is no UTF-8, a quote and 100,000 letters, 100,003 bytes in all. The length
  // 3 is needed, as the literal would otherwise end at its leading NUL.
  const std::string binary = std::string("\0\xFF'", 3) + std::string(100'000, 'x');
  ASSERT_OK(storage.Create("a", "first"));
  EXPECT_TRUE(storage.Create("a", "again").Is(kErrDuplicateId));
  ASSERT_OK(storage.Upsert("a", binary));
  ASSERT_OK(storage.Upsert("b", "new"));
  // An empty body is still an entry: "b" must be listed with "" and not be left out.
  ASSERT_OK(storage.Update("b", ""));
  EXPECT_TRUE(MUST(storage.List()) == std::vector<ListItem>({{"a", binary}, {"b", ""}}));

  // Two characters but six bytes of UTF-8, so an identifier need not be ASCII. It is deleted again
  // below, to leave only the entries that callers count on.
  EXPECT_EQ(MUST(CreateJson(storage, "温度", TextList{"x"})), R"(["x"])");
  TextList texts;
  ASSERT_OK(ReadJson(storage, "温度", texts));
  EXPECT_THAT(texts, ElementsAre("x"));
  ASSERT_OK(storage.Delete("温度"));
  EXPECT_TRUE(ReadJson(storage, "温度", texts).Is(kErrNotFound));
  EXPECT_THAT(MUST(storage.ListIds()), ElementsAre("a", "b"));
}

class StorageTest : public testing::Test {
 protected:
  // Each test gets a new one. It outlives the locals of the test, so stores are closed before the
  // folder goes.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(StorageTest, RefusesMalformedDsns) {
  // The quoted part shows how far parsing came: the whole text when no driver name ends in "/" or
  // "(", what follows "(" when no ")" is found, and what follows ")" when no slash comes next.
  // "nfs/x" parses well and fails only in the search for its driver.
  EXPECT_EQ(ErrorText(Open("file")), R"(invalid dsn: "file")");
  EXPECT_EQ(ErrorText(Open("/x")), R"(invalid dsn: "/x")");
  EXPECT_EQ(ErrorText(Open("file(.json")), R"(invalid dsn: ".json")");
  EXPECT_EQ(ErrorText(Open("file(.json)x")), R"(invalid dsn: "x")");
  EXPECT_EQ(ErrorText(Open("nfs/x")), R"(unknown storage driver: "nfs")");
}

TEST_F(StorageTest, AFolderIsListedLiterallyAndNeverLeft) {
  // The brackets would be a pattern to a glob, but here they are plain characters of the name.
  // Opening makes the folder, so the next line can write into it.
  const auto storage = MUST(Open("file(.json)/" + folder_.Path("[new]")));
  ASSERT_OK(WriteFile(folder_.Path("[new]/other.txt"), ""));
  ExpectKeepsEntries(*storage);
  EXPECT_TRUE(storage->Update("missing", "").Is(kErrNotFound));

  ASSERT_OK(WriteFile(folder_.Path("outside.json"), "kept"));
  // Joined to the folder, this name would reach outside.json next to it. A lookup answers any
  // invalid identifier with kErrNotFound, while a write reports it as invalid, hence the looser
  // checks on the two Upsert() calls.
  EXPECT_TRUE(storage->Read("../outside").Is(kErrNotFound));
  EXPECT_TRUE(storage->Delete("../outside").Is(kErrNotFound));
  EXPECT_FALSE(storage->Upsert("../outside", "changed"));
  EXPECT_FALSE(storage->Upsert("\xff", "no name that a listing could show"));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("outside.json"))), "kept");
}

TEST_F(StorageTest, AFolderStoresNoEntryThatItCouldNotReadBack) {
  const auto storage = MUST(Open("file(.acs)/" + folder_.Path()));
  const std::string largest(kLargestFileEntry, ' ');
  // The limit is inclusive: 8,388,608 bytes are stored and one more is refused. The size is
  // checked before a replacement file is begun, so "more" leaves nothing to list.
  ASSERT_OK(storage->Upsert("edge", largest));
  EXPECT_EQ(MUST(storage->Read("edge")).size(), kLargestFileEntry);
  EXPECT_TRUE(storage->Upsert("more", largest + " ").Is(kErrTooLarge));
  EXPECT_TRUE(storage->Create("more", largest + " ").Is(kErrTooLarge));
  EXPECT_THAT(MUST(storage->ListIds()), ElementsAre("edge"));

  // What came by another way fails its own reads, at once and unread.
  File file = MUST(File::Create(folder_.Path("huge.acs")));
  // Grows the empty file to 1 GiB without writing its content, far past the limit.
  ASSERT_OK(file.Truncate(uint64_t{1} << 30));
  ASSERT_OK(file.Close());
  EXPECT_TRUE(storage->Read("huge").Is(kErrTooLarge));
  // One entry that cannot be read fails the whole listing, as List() gives up at the first error.
  // ListIds() reads no bodies and is not affected.
  EXPECT_TRUE(storage->List().Is(kErrTooLarge));
}

// Other programs write some of these folders: nothing planted there holds up a read or leads one
// outside, and no write goes through a link.
TEST_F(StorageTest, APipeOrALinkInAFolderIsNoEntryToReadOrWriteThrough) {
  const auto storage = MUST(Open("file(.json)/" + folder_.Path("store")));
  ASSERT_OK(storage->Upsert("kept", "{}"));
  ASSERT_OK(WriteFile(folder_.Path("outside.json"), "outside"));
  // Nobody writes to this pipe, so a plain open for reading would block and the test would hang
  // rather than fail.
  ASSERT_EQ(mkfifo(folder_.Path("store/pipe.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink(folder_.Path("outside.json").c_str(), folder_.Path("store/link.json").c_str()),
            0);

  EXPECT_TRUE(storage->Read("pipe").Is(kErrNotRegularFile));
  EXPECT_FALSE(storage->List());  // As for any entry that cannot be read.
  EXPECT_TRUE(storage->Read("link").Is(kErrOutsideFolder));
  EXPECT_TRUE(storage->Upsert("link", "changed").Is(kErrOutsideFolder));
  EXPECT_TRUE(storage->Update("link", "changed").Is(kErrOutsideFolder));
  // Modify() already fails when it reads the entry, so the edit is not run.
  EXPECT_TRUE(
      storage->Modify("link", [](std::string body) { return body + "!"; }).Is(kErrOutsideFolder));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("outside.json"))), "outside");

  // Either can be replaced or deleted like any entry.
  ASSERT_OK(storage->Upsert("pipe", "{}"));
  // Removes the link and not its target, as the last check of outside.json confirms.
  ASSERT_OK(storage->Delete("link"));
  EXPECT_THAT(MUST(storage->ListIds()), ElementsAre("kept", "pipe"));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("outside.json"))), "outside");
}

// Each store has its own mutex, which cannot order these threads. What they share is the lock from
// HoldEntry(), and behind it the commit that refuses a name already taken.
TEST_F(StorageTest, OfCreationsAtOnceInOneFolderOneWins) {
  constexpr int kWriters = 8;
  for (int round = 0; round < 20; ++round) {
    const std::string id = fmt::format("x{}", round);
    std::atomic<int> created = 0;
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] {
        // Each request opens a store of its own.
        const auto storage = MUST(Open("file(.acs)/" + folder_.Path()));
        const Status made = storage->Create(id, std::to_string(writer));
        if (made) ++created;
        EXPECT_TRUE(made || made.Is(kErrDuplicateId)) << ErrorText(made);
      });
    }
    // Destroying a jthread joins it, so `created` is read only after all eight are done.
    writers.clear();
    EXPECT_EQ(created, 1) << id;
  }
  // Lists the folder itself, where scratch files would show that ListIds() hides: 20 rounds must
  // leave 20 files and nothing else.
  EXPECT_EQ(MUST(ListFolder(folder_.Path())).size(), 20);
}

// Each request opens a store of its own, and may name the folder in its own way.
void ExpectChangesOfOneEntryTakeTurns(const std::vector<std::string>& dsns) {
  // Goes round the DSNs: with two of them, even numbers take the first and odd ones the second.
  const auto open = [&](int n) { return MUST(Open(dsns[n % dsns.size()])); };
  ASSERT_OK(open(0)->Upsert("count", "0"));
  std::vector<std::jthread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&, writer] {
      const auto storage = open(writer);
      for (int step = 0; step < 10; ++step) {
        // Eight writers with ten steps each must reach 80. Two that read the same number would
        // both store the same successor, and the count would end lower.
        ASSERT_OK(storage->Modify("count", [](std::string body) -> Result<std::string> {
          return std::to_string(std::stoi(body) + 1);
        }));
      }
    });
  }
  writers.clear();
  EXPECT_EQ(MUST(open(0)->Read("count")), "80");

  // In either order the entry is gone, and the change that came second is refused.
  for (int round = 0; round < 40; ++round) {
    // Made anew in each round, so that the change and the deletion both have something to race
    // for.
    ASSERT_OK(open(0)->Upsert("gone", "{}"));
    Status changed;
    Status deleted;
    {
      // Both threads are joined at the end of this block, before their results are read. With two
      // DSNs the change and the deletion name the folder differently.
      std::jthread change([&] {
        const auto storage = open(1);
        // Even rounds race Update() and odd ones Modify(), which in a folder reads the entry and
        // runs the edit before it takes the mutex of the store.
        if (round % 2 == 0) {
          changed = storage->Update("gone", "changed");
        } else {
          const Result<std::string> modified = storage->Modify(
              "gone", [](std::string) -> Result<std::string> { return std::string("changed"); });
          if (!modified) changed = modified.error();
        }
      });
      std::jthread remove([&] { deleted = open(2)->Delete("gone"); });
    }
    // An update that checked before the deletion and wrote after it would bring the entry back.
    EXPECT_TRUE(open(0)->Read("gone").Is(kErrNotFound)) << round;
    EXPECT_TRUE(changed || changed.Is(kErrNotFound)) << ErrorText(changed);
    EXPECT_TRUE(deleted || deleted.Is(kErrNotFound)) << ErrorText(deleted);
  }
  // Modify() reports a missing entry with every driver, also where Update() and Delete() count it
  // as no error.
  const Edit same = [](std::string body) -> Result<std::string> { return body; };
  EXPECT_TRUE(open(0)->Modify("gone", same).Is(kErrNotFound));
  // The error of the edit comes back without a prefix, and the count stays at 80.
  const Result<std::string> refused =
      open(0)->Modify("count", [](std::string) -> Result<std::string> { return Error("no"); });
  EXPECT_EQ(ErrorText(refused), "no");
  EXPECT_EQ(MUST(open(0)->Read("count")), "80");
}

TEST_F(StorageTest, ChangesOfOneFileFromManyStoresTakeTurns) {
  ASSERT_OK(MakeFolders(folder_.Path("f")));
  // The two texts differ but resolve to one real path, from which the key of the lock is made.
  // Keys made from the DSN as written would let the stores overwrite each other's counts.
  ExpectChangesOfOneEntryTakeTurns(
      {"file(.json)/" + folder_.Path("f"), "file(.json)/" + folder_.Path("f/../f/")});
}

TEST_F(StorageTest, ChangesOfOneRowFromManyStoresTakeTurns) {
  ExpectChangesOfOneEntryTakeTurns({"sqlite3/" + folder_.Path("x.db")});
}

TEST_F(StorageTest, AFileBeingWrittenIsNoEntry) {
  const FileReplacement pending = MUST(FileReplacement::Begin(folder_.Path("a")));
  // Without parameters the extension is empty and every name ends with it, so only the check for
  // scratch names keeps the pending file out.
  EXPECT_TRUE(MUST(MUST(Open("file/" + folder_.Path()))->ListIds()).empty());
}

TEST_F(StorageTest, AnArchiveIsReadAfreshAndNeverWritten) {
  const auto storage = MUST(Open("zip/" + folder_.Path("a.zip")));
  // The archive does not exist yet. The same store must find its members below without being
  // opened again.
  EXPECT_TRUE(MUST(storage->List()).empty());

  File file = MUST(File::Create(folder_.Path("a.zip")));
  archive::ZipWriter zip(file);
  ASSERT_OK(zip.AddText({.name = "z/", .is_folder = true}, ""));
  ASSERT_OK(zip.AddText({.name = "z/b"}, "inner"));
  ASSERT_OK(zip.AddText({.name = "a"}, "outer"));
  ASSERT_OK(zip.Close());

  // In the order of the archive, not sorted. The folder member "z/" is no entry, neither in a
  // listing nor for Read().
  EXPECT_THAT(MUST(storage->ListIds()), ElementsAre("z/b", "a"));
  EXPECT_EQ(MUST(storage->List()).at(0).body, "inner");
  EXPECT_EQ(MUST(storage->Read("a")), "outer");
  EXPECT_EQ(ErrorText(storage->Read("z")), "not found");
  EXPECT_TRUE(storage->Upsert("a", "").Is(kErrNotImplemented));
}

TEST_F(StorageTest, SqliteReportsAnUpsertThatStoredNothing) {
  const std::string path = folder_.Path("db/x.db");
  const auto storage = MUST(Open("sqlite3(T,K,V)/" + path));
  ExpectKeepsEntries(*storage);
  // No error here, while a folder answers kErrNotFound.
  EXPECT_OK(storage->Delete("missing"));

  // The trigger is set through a second connection and aborts inserts of the key 'c' alone. The
  // statement still prepares, so the failure appears only when it is executed and must be passed
  // on.
  ASSERT_OK(MUST(sqlite::Database::Open(path))
                .Execute("CREATE TRIGGER refuse BEFORE INSERT ON T WHEN new.K='c' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_EQ(ErrorText(storage->Upsert("c", "")), "failed to exec: refused");
  EXPECT_THAT(ErrorText(Open("sqlite3(T,K)/" + path)), StartsWith("failed to prepare: "));
}

// Whoever writes it.
TEST_F(StorageTest, ASqliteTableTellsEveryCommitSinceItLastLooked) {
  const std::string path = folder_.Path("x.db");
  const auto storage = MUST(Open("sqlite3/" + path));
  const auto other = MUST(Open("sqlite3/" + path));
  // Bypasses the stores, so its commits can be noticed only through the database.
  const sqlite::Database outside = MUST(sqlite::Database::Open(path));

  uint64_t seen = MUST(storage->Generation());
  // Takes the new number as the one last seen, so each call asks about the time since the call
  // before.
  const auto moved = [&] {
    const uint64_t now = MUST(storage->Generation());
    return std::exchange(seen, now) != now;
  };
  EXPECT_FALSE(moved());
  ASSERT_OK(storage->Create("a", "1"));
  EXPECT_TRUE(moved());
  EXPECT_EQ(MUST(storage->Read("a")), "1");
  EXPECT_FALSE(moved());
  ASSERT_OK(other->Update("a", "2"));
  EXPECT_TRUE(moved());
  ASSERT_OK(outside.Execute("DELETE FROM Storage"));
  EXPECT_TRUE(moved());
  ASSERT_OK(outside.Execute("INSERT INTO Storage VALUES('b','')"));
  EXPECT_TRUE(moved());
  EXPECT_FALSE(moved());

  // Commits to a write-ahead log leave the file's header alone.
  ASSERT_OK(outside.Execute("PRAGMA journal_mode=WAL"));
  EXPECT_TRUE(moved());
  ASSERT_OK(outside.Execute("INSERT INTO Storage VALUES('c','')"));
  EXPECT_TRUE(moved());
  ASSERT_OK(storage->Delete("c"));
  EXPECT_TRUE(moved());
  ASSERT_OK(other->Upsert("b", "3"));
  EXPECT_TRUE(moved());
  EXPECT_EQ(MUST(storage->Read("b")), "3");
  EXPECT_FALSE(moved());

  EXPECT_TRUE(MUST(Open("file/" + folder_.Path()))->Generation().Is(kErrNotImplemented));
}

TEST_F(StorageTest, ASqliteFilePutInPlaceOfTheOneOpenIsAChange) {
  // Two files of one history, whose counts of commits agree.
  const std::string path = folder_.Path("x.db");
  const std::string other_path = folder_.Path("y.db");
  const auto storage = MUST(Open("sqlite3/" + path));
  const auto other = MUST(Open("sqlite3/" + other_path));
  // Table and row are made alike in both files, so a count of commits alone could not tell them
  // apart.
  for (const auto& store : {storage.get(), other.get()}) ASSERT_OK(store->Create("a", "1"));
  // Without a commit the number stays put, or the inequalities below would prove nothing.
  ASSERT_EQ(MUST(storage->Generation()), MUST(storage->Generation()));
  const uint64_t seen = MUST(storage->Generation());

  ASSERT_OK(Rename(other_path, path));
  EXPECT_NE(MUST(storage->Generation()), seen);
  const uint64_t replaced = MUST(storage->Generation());
  // Commits to the file now at the path, not the one first opened, so the store must have moved on
  // to it.
  ASSERT_OK(MUST(Open("sqlite3/" + path))->Create("b", "2"));
  EXPECT_NE(MUST(storage->Generation()), replaced);
}

TEST_F(StorageTest, MysqlNeedsItsTableAndSurvivesARestart) {
  mysql::TestServer server;
  const std::string dsn = "mysql/" + server.DsnText();
  // Error 1146 is MySQL's answer for a table that does not exist: opening prepares statements but
  // does not make the table.
  EXPECT_THAT(ErrorText(Open(dsn)), StartsWith("failed to prepare: Error 1146"));

  server.Execute("CREATE TABLE Storage(Id varchar(8) PRIMARY KEY, Body longblob) CHARSET utf8mb4");
  const auto storage = MUST(Open(dsn));
  ExpectKeepsEntries(*storage);
  // Twelve characters for a column of eight: the server's refusal must reach the caller.
  EXPECT_THAT(ErrorText(storage->Upsert("far too long", "")), StartsWith("failed to exec: "));
  EXPECT_FALSE(Open(dsn + "?tls=true"));
  EXPECT_FALSE(Open(dsn + "?tls=skip-verify"));

  server.Execute("INSERT INTO Storage VALUES('a2', NULL)");
  server.Restart();
  // The restart cut the connection that the store had, so listing needs a new one. "a2" comes
  // between the "a" and "b" left by the shared check, and its NULL body reads as empty.
  EXPECT_EQ(MUST(storage->List()).at(1), (ListItem{"a2", ""}));
}

}  // namespace
}  // namespace velmor::storage
