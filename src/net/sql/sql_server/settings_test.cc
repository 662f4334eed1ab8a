/*
 * Checks that a URL, a semicolon-separated list and an "odbc:" list can all spell the same
 * settings, and that a text that fails to parse is not quoted in its error.
 */
#include "net/sql/sql_server/settings.h"

#include "support/expect.h"

namespace velmor::sql_server {
namespace {

TEST(SqlServerSettingsTest, ReadsEveryFormOfConnectionText) {
  // Each form escapes the password p;}" in its own way: percent codes in the URL, a doubled quote
  // inside quotes, a doubled closing brace inside braces.
  for (
      const std::string_view dsn : {
          "sqlserver://sa:p%3B%7D%22@db:1444/line?database=plant&Encrypt=true",
          R"(Data Source=tcp:db\line,1444; UID=sa;pwd="p;}""" ;Initial Catalog=plant;encrypt=yes;)",
          R"(odbc:server=db\line;port=1444;user id=sa;password={p;}}"};database=plant;encrypt=1)",
      }) {
    const Settings settings = MUST(Settings::Parse(dsn));
    EXPECT_EQ(std::tie(settings.host, settings.instance, settings.port, settings.user,
                       settings.password, settings.database),
              std::tuple("db", "line", 1444, "sa", "p;}\"", "plant"))
        << dsn;
    EXPECT_EQ(settings.encryption, Encryption::kAll);
    EXPECT_TRUE(settings.verify);
  }
  EXPECT_FALSE(MUST(Settings::Parse("server=db")).verify);
}

TEST(SqlServerSettingsTest, KeepsThePasswordOutOfErrors) {
  for (const std::string_view dsn :
       {"sqlserver://sa:secret@db:x", "odbc:password={secret", "secret"}) {
    EXPECT_EQ(ErrorText(Settings::Parse(dsn)), "invalid DSN");
  }
}

}  // namespace
}  // namespace velmor::sql_server
