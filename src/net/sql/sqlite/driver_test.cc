/*
 * Runs SQL through a pool over files in a temporary folder, to show that a kept connection is
 * given up once its file has been replaced or deleted. Each helper holds its lease only for one
 * call, so the next call would meet the same connection again if it were still fit for use.
 */
#include "net/sql/sqlite/driver.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "base/file.h"
#include "net/sql/pool.h"
#include "support/expect.h"

namespace velmor::sqlite {
namespace {

class DriverTest : public testing::Test {
 protected:
  std::shared_ptr<sql::Pool> Open(const std::string& path) {
    return std::make_shared<sql::Pool>(NewFileConnector(path));
  }

  static Result<List> Query(sql::Pool& pool, std::string_view text) {
    const sql::Pool::Lease connection = TRY(pool.Acquire({}));
    // Declared after the lease, the statement is destroyed before it, while the connection it
    // refers to is still held.
    const auto statement = TRY(connection->Prepare({}, text, {}));
    TRY(statement->Query({}));
    List rows;
    while (TRY(statement->Next())) rows.push_back(TRY(statement->Scan()));
    return rows;
  }

  static Status Run(sql::Pool& pool, std::string_view text) {
    const sql::Pool::Lease connection = TRY(pool.Acquire({}));
    return connection->Run({}, text);
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

// A kept connection would go on reading the file that was there before, and refuse to write.
TEST_F(DriverTest, AFileReplacedOrRemovedIsOpenedAfresh) {
  const std::string path = folder_.Path("plant.db");
  const auto pool = Open(path);
  ASSERT_OK(Run(*pool, "CREATE TABLE t(value); INSERT INTO t VALUES('old')"));
  ASSERT_EQ(MUST(Query(*pool, "SELECT value FROM t")), List{List{"old"}});

  const auto other = Open(folder_.Path("other.db"));
  ASSERT_OK(Run(*other, "CREATE TABLE t(value); INSERT INTO t VALUES('new')"));
  // The pool's idle connection still has the old file open, though the path now names another.
  std::filesystem::rename(folder_.Path("other.db"), path);
  EXPECT_EQ(MUST(Query(*pool, "SELECT value FROM t")), List{List{"new"}});
  EXPECT_OK(Run(*pool, "INSERT INTO t VALUES('newer')"));
  EXPECT_EQ(MUST(Query(*pool, "SELECT count(*) FROM t")), List{List{"2"}});

  std::filesystem::remove(path);
  // Opening afresh makes an empty file, so what is missing is the table, not the file.
  EXPECT_THAT(ErrorText(Query(*pool, "SELECT value FROM t")),
              testing::HasSubstr("no such table: t"));
}

}  // namespace
}  // namespace velmor::sqlite
