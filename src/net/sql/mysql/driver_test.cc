/*
 * Runs the driver against a test server, to see which TLS modes connect and how failures are told
 * apart.
 */
#include "net/sql/mysql/driver.h"

#include "net/sql/mysql/server_testing.h"
#include "support/expect.h"

namespace velmor::mysql {
namespace {

TEST(MysqlDriverTest, OnlyThePreferredModeGoesOnWithoutTls) {
  const TestServer server;
  const auto connect = [&](std::string_view mode) {
    const Dsn dsn = MUST(Dsn::Parse(fmt::format("{}?tls={}", server.DsnText(), mode)));
    return MUST(NewConnector(dsn))({});
  };
  EXPECT_OK(connect("preferred"));
  EXPECT_FALSE(connect("skip-verify"));
  EXPECT_FALSE(connect("true"));
}

TEST(MysqlDriverTest, ALockWaitedForInVainIsToldApart) {
  const TestServer server;
  server.Execute("CREATE TABLE hub.t (id int PRIMARY KEY) ENGINE=InnoDB");
  server.Execute("INSERT INTO hub.t VALUES (1)");
  const sql::Connector connect = MUST(NewConnector(MUST(Dsn::Parse(server.DsnText()))));
  const auto holder = MUST(connect({}));
  const auto waiter = MUST(connect({}));
  ASSERT_OK(holder->Begin({}));
  // The transaction is left open, so the row that had id 1 stays locked while the other connection
  // waits.
  ASSERT_OK(holder->Run({}, "UPDATE t SET id=2 WHERE id=1"));
  // One second, instead of the server's default of 50.
  ASSERT_OK(waiter->Run({}, "SET innodb_lock_wait_timeout=1"));
  const Status waited = waiter->Run({}, "UPDATE t SET id=3 WHERE id=1");
  EXPECT_TRUE(waited.error().Is(kErrLockWait)) << ErrorText(waited);
  // The second 9 breaks the primary key, a failure that must not pass for a lock wait.
  EXPECT_FALSE(waiter->Run({}, "INSERT INTO t VALUES (9), (9)").error().Is(kErrLockWait));
}

}  // namespace
}  // namespace velmor::mysql
