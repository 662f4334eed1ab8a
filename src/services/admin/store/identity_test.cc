#include "services/admin/store/identity.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

struct Named {
  int64_t id = 0;
  std::string name;
  static constexpr std::tuple kColumns{Column("id", &Named::id), Column("name", &Named::name)};
};

TEST(IdentityTest, ANameInOtherLettersFindsItsHolderAndTheExactSpellingComesFirst) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database = MUST(OpenSqliteDatabase(folder.Path("names.db")));
  MUST(database.Execute("CREATE TABLE names (id INTEGER PRIMARY KEY, name TEXT)"));
  // Two spellings of one name, as an older version may have stored them, and a name beyond ASCII.
  for (const std::string_view name : {"Hub-B", "hub-b", "\xc3\x84rger", "user-c"}) {
    MUST(database.Execute("INSERT INTO names (name) VALUES (?)", name));
  }
  const auto holder = [&](std::string_view name) -> std::string {
    std::vector<Named> rows = MUST(database.All<Named>(
        "SELECT id, name FROM names WHERE " + IdentityCondition("name") + " ORDER BY id", name));
    const std::optional<Named> found = PickIdentity(std::move(rows), name, &Named::name);
    return found ? found->name : "none";
  };
  const struct {
    std::string_view asked;
    std::string_view held;
  } cases[] = {{"hub-b", "hub-b"},
               {"Hub-B", "Hub-B"},
               {"HUB-B", "Hub-B"},
               {"USER-C", "user-c"},
               {"\xc3\x84rger", "\xc3\x84rger"},
               {"\xc3\xa4rger", "none"},
               {"hub-", "none"},
               {"hub-b ", "none"}};
  for (const auto& [asked, held] : cases) EXPECT_EQ(holder(asked), held) << asked;

  EXPECT_TRUE(SameIdentity("Hub-B", "hUB-b"));
  EXPECT_FALSE(SameIdentity("hub-b", "hub-b2"));
  EXPECT_TRUE(HoldsIdentity({"hub-a", "HUB-B"}, "hub-b"));
  EXPECT_FALSE(HoldsIdentity({}, "hub-b"));

  const std::vector<std::string> names = {"USER-C", "hub-b", "nobody"};
  const Arguments arguments(names.begin(), names.end());
  EXPECT_EQ(MUST(database.One<int64_t>(
                "SELECT count(*) FROM names WHERE " + IdentityInCondition("name", names.size()),
                arguments)),
            3);
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM names WHERE " +
                                       IdentityInCondition("name", 0))),
            0);
}

}  // namespace
}  // namespace velmor::admin
