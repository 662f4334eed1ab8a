#include "net/sql/markers.h"

#include "support/expect.h"

namespace velmor::sql {
namespace {

TEST(MarkersTest, BuildsGroupsInEachServersForm) {
  EXPECT_EQ(BuildPlaceholders(Dialect::kMysql, 2, 3), "(?,?),(?,?),(?,?)");
  EXPECT_EQ(BuildPlaceholders(Dialect::kPostgres, 2, 3), "($1,$2),($3,$4),($5,$6)");
  EXPECT_EQ(BuildPlaceholders(Dialect::kSqlServer, 1, 2), "(@p1),(@p2)");
}

TEST(MarkersTest, LeavesLiteralsAndCommentsAlone) {
  const struct {
    Dialect dialect;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {Dialect::kMysql, "? '\\'?' `?` @@a @a:=:b # ?\n/* /* */?",
       "_ '\\'?' `?` @@a _:=_ # ?\n/* /* */_"},
      {Dialect::kPostgres, R"($1::int '\' $2 e'''\'$3' a$4)", R"(_::int '\' _ e'''\'$3' a$4)"},
      {Dialect::kPostgres, "$$@a$$ $x$ $$ @a $x$ @a /* /* */ @a */",
       "$$@a$$ $x$ $$ @a $x$ _ /* /* */ @a */"},
      {Dialect::kSqlServer, "[a]]?] \"?\" -- ?\n@温度 '?", "[a]]?] \"?\" -- ?\n_ '?"},
  };
  for (const auto& [dialect, text, expected] : cases) {
    EXPECT_EQ(RewriteMarkers(text, dialect, [](std::string_view) { return "_"; }), expected);
  }
}

TEST(MarkersTest, ArrangesNamedArguments) {
  const Arguments arguments{.values = {1, 2, 3}, .names = {"a", "b", "unused"}};
  // MySQL's variables and PostgreSQL's operator and slices stay theirs, whatever the names given.
  const PositionalText repeated(":b, :a, :b, @a, @b:=1", Dialect::kMysql, arguments.names);
  EXPECT_EQ(repeated.text, "?, ?, ?, @a, @b:=1");
  EXPECT_EQ(MUST(repeated.Arrange(arguments, 3)), (List{2, 1, 2}));

  const PositionalText numbered(":b, :a, :b, @a, x[1:b], x[y[1]:b], x[:a]::int[]",
                                Dialect::kPostgres, arguments.names);
  EXPECT_EQ(numbered.text, "$1, $2, $1, @a, x[1:b], x[y[1]:b], x[:a]::int[]");
  EXPECT_EQ(MUST(numbered.Arrange(arguments, 2)), (List{2, 1}));
  EXPECT_EQ(ErrorText(numbered.Arrange({{1}, {"b"}}, 2)), "sql: no argument for parameter a");
  EXPECT_EQ(ErrorText(numbered.Arrange(arguments, 3)), "sql: expected 3 arguments, got 2");

  // A marker of the text that the payload does not name is missing, not left to the server.
  const PositionalText missing(":c, :a", Dialect::kMysql, arguments.names);
  EXPECT_EQ(ErrorText(missing.Arrange(arguments, 2)), "sql: no argument for parameter c");

  // SQL Server takes "@name" for its own, and leaves those that the payload lacks to the text.
  const PositionalText server(":b, @a, @variable", Dialect::kSqlServer, arguments.names);
  EXPECT_EQ(server.text, "@p1, @p2, @variable");
}

}  // namespace
}  // namespace velmor::sql
