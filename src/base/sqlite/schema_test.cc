/*
 * Checks table creation, the adding of columns and the writing of records against a real SQLite
 * file in a temporary folder. Two record types describe one table, the second with fewer columns,
 * so giving EnsureTable() first the smaller and then the larger plays the upgrade of an older
 * file. Each test opens its own new database.
 */
#include "base/sqlite/schema.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::sqlite {
namespace {

struct Shelf {
  int64_t id = 0;
  std::string name;
  std::optional<Time> emptied_at;
  float height = 0;
  bool open = false;

  // The last column names its own type, which ColumnsOf() takes in place of the "numeric" that a
  // bool would get.
  static constexpr std::tuple kColumns{Column("id", &Shelf::id), Column("name", &Shelf::name),
                                       Column("emptied_at", &Shelf::emptied_at),
                                       Column("height", &Shelf::height),
                                       Column("open", &Shelf::open, "boolean")};
};

struct OldShelf {
  int64_t id = 0;
  std::string name;
  static constexpr std::tuple kColumns{Column("id", &OldShelf::id),
                                       Column("name", &OldShelf::name)};
};

// The table's name, key and index are the same for both records, so only the columns differ
// between two calls of EnsureTable().
TableDefinition ShelfTable(std::vector<ColumnDefinition> columns) {
  return {.name = "shelves",
          .columns = std::move(columns),
          .primary_key = {"id"},
          .autoincrement = true,
          .indexes = {{.name = "idx_shelves_name", .columns = {"name"}, .unique = true}}};
}

TEST(SchemaTest, MakesATableAndAddsWhatAnOlderOneLacks) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database = MUST(Database::Open(folder.Path("shelves.db")));
  ASSERT_OK(EnsureTable(database, ShelfTable(ColumnsOf<OldShelf>())));
  // The id is zero and named as generated, so the table numbers the row. Having a row here makes
  // the next step add columns to a table that is not empty.
  ASSERT_OK(Insert(database, "shelves", OldShelf{.name = "top"}, "id"));

  ASSERT_OK(EnsureTable(database, ShelfTable(ColumnsOf<Shelf>())));
  ASSERT_OK(EnsureTable(database, ShelfTable(ColumnsOf<Shelf>())));  // Nothing more to add.
  // SQLite appends an added column to the stored text after ", ", while the columns of the first
  // statement are joined by a bare comma. The text thus shows which columns came later, and that
  // the repeated call added none twice.
  EXPECT_EQ(MUST(database.One<std::string>("SELECT sql FROM sqlite_master WHERE name='shelves'")),
            R"(CREATE TABLE "shelves" ("id" integer PRIMARY KEY AUTOINCREMENT,"name" varchar(255))"
            R"(, "emptied_at" datetime, "height" real, "open" boolean))");
  EXPECT_FALSE(Insert(database, "shelves", OldShelf{.name = "top"}, "id"));  // The unique index.
}

TEST(SchemaTest, InsertsAndUpdatesRecords) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database = MUST(Database::Open(folder.Path("shelves.db")));
  ASSERT_OK(EnsureTable(database, ShelfTable(ColumnsOf<Shelf>())));

  const Time emptied = MUST(ParseRfc3339("2024-05-01T09:30:15.123456789+09:00"));
  ASSERT_OK(Insert(database, "shelves", Shelf{.name = "top", .emptied_at = emptied, .height = 1.5},
                   "id"));
  EXPECT_EQ(MUST(database.One<std::string>("SELECT emptied_at FROM shelves")),
            "2024-05-01 09:30:15.123456789+09:00");

  // Only what the record holds is written, unless all is asked for.
  ASSERT_OK(
      Update(database, "shelves", Shelf{.id = 1, .open = true}, {"id"}, UpdateMode::kNonEmpty));
  // The update wrote "open" alone: the empty name, the absent time and the zero height were
  // skipped, so the inserted values must still be there.
  Shelf stored = MUST(database.One<Shelf>("SELECT " + ColumnList<Shelf>() + " FROM shelves"));
  EXPECT_EQ(stored.name, "top");
  EXPECT_EQ(stored.emptied_at, emptied);
  EXPECT_EQ(stored.height, 1.5f);
  EXPECT_TRUE(stored.open);

  // With kAll the absent time and the false are written too, which is how a stored value gets
  // cleared.
  ASSERT_OK(Update(database, "shelves", Shelf{.id = 1, .name = "low"}, {"id"}, UpdateMode::kAll));
  stored = MUST(database.One<Shelf>("SELECT " + ColumnList<Shelf>() + " FROM shelves"));
  EXPECT_EQ(stored.name, "low");
  EXPECT_EQ(stored.emptied_at, std::nullopt);
  EXPECT_FALSE(stored.open);
}

}  // namespace
}  // namespace velmor::sqlite
