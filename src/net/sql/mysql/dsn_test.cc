/*
 * Checks the parser on one text that has every part, on texts that leave parts out, and on some
 * that it has to refuse.
 */
#include "net/sql/mysql/dsn.h"

#include "support/expect.h"

namespace velmor::mysql {
namespace {

TEST(DsnTest, ParsesEveryPartAndRefusesTheRest) {
  const Dsn full = MUST(Dsn::Parse("me:p@ss:/w@tcp([::1]:3307)/hub?loc=Asia%2FTokyo&tls=true"));
  EXPECT_EQ(std::tie(full.user, full.password, full.host, full.port, full.database),
            std::tuple("me", "p@ss:/w", "::1", 3307, "hub"));
  EXPECT_EQ(full.Parameter("loc"), "Asia/Tokyo");

  EXPECT_EQ(MUST(Dsn::Parse("/hub")).host, "127.0.0.1");
  EXPECT_EQ(MUST(Dsn::Parse("tcp(server)/")).port, 3306);
  EXPECT_EQ(MUST(Dsn::Parse("unix(/run/db.sock)/hub")).socket, "/run/db.sock");
  // In turn: no slash, an unclosed bracket, an address without a network, and a port that is no
  // number.
  for (const char* text : {"hub", "tcp(server/hub", "me@server:3306/hub", "tcp(a:b)/hub"}) {
    EXPECT_FALSE(Dsn::Parse(text)) << text;
  }
}

}  // namespace
}  // namespace velmor::mysql
