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

}  // namespace
}  // namespace velmor::mysql
