/*
 * Runs the kinds of SqlFamily through a TestEngine, mostly on the SQLite file test.db. The fixture
 * creates the table t, and Exec and Query fill in Filename and SQL for the tests, which compare
 * posted payloads, error texts and the number of rows left in t. Integers that are read come back
 * as text, so a count of 15 is "15".
 */
#include "automation/components/sql/sql.h"

#include <gmock/gmock.h>

#include "automation/engine/engine_testing.h"

namespace velmor::action {
namespace {

using testing::StartsWith;

// What is common to all databases, on SQLite. The servers are met in tests/system/test_sql.py.
class SqlTest : public testing::Test {
 protected:
  // The one empty payload makes the statement run once, without arguments.
  SqlTest() { MUST(Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, value)", {Blob()})); }

  Result<List> Exec(std::string_view text, List records, Object properties = {}) {
    // insert leaves alone what a test has set itself.
    properties.insert({{"Filename", "test.db"}, {"SQL", text}});
    return engine_.RunStreamForVariables("SQLite3Exec", std::move(properties), std::move(records));
  }

  Result<List> Query(std::string_view text, Value data = Blob(), Object properties = {}) {
    properties.insert({{"Filename", "test.db"}, {"SQL", text}});
    return engine_.RunStream("SQLite3Query", std::move(properties), {std::move(data)});
  }

  Value Count() { return MUST(Query("SELECT count(*) FROM t")).at(0).At(0); }

  static Value Executed(Value record, int last_id, int rows) {
    return Object{
        {"Payload", std::move(record)}, {"LastInsertId", last_id}, {"RowsAffected", rows}};
  }

  TestEngine engine_{SqlFamily().kinds};
};

TEST_F(SqlTest, BindsEveryShapeOfPayload) {
  // A whole double arrives as an integer, names and not order decide which value goes where, and a
  // nested list is bound as its JSON text. The mark stays as written in a query, and a time keeps
  // its instant: 60 is still 60 in a zone an hour ahead.
  const struct {
    std::string_view text;
    Value data;
    List expected;
  } cases[] = {
      {"SELECT ?, typeof(?), ?, ?",
       List{0.1 + 0.2, 3.0, nullptr, true},
       {"0.30000000000000004", "integer", nullptr, "1"}},
      {"SELECT @b, :a", Object{{"a", List{1}}, {"b", "');--"}}, {"');--", "[1]"}},
      {"SELECT hex(?), '$$$'", Blob{"\xFF"}, {"FF", "$$$"}},
      {"SELECT unixepoch(?)", Time::FromUnix(60).In(Zone::Fixed(3600)), {"60"}},
  };
  for (const auto& [text, data, expected] : cases) {
    EXPECT_EQ(MUST(Query(text, data)), List(1, expected)) << text;
  }
}

TEST_F(SqlTest, GivesRowsAsObjects) {
  // The second column named `a` wins in both rows, and "Object" shows that case does not matter.
  const Object properties = {
      {"Filename", "test.db"}, {"Output", "Object"}, {"SQL", "SELECT 0 a, 1 a UNION SELECT 0, 2"}};
  EXPECT_EQ(MUST(engine_.RunStreamForVariables("SQLite3Query", properties, {Blob()})),
            (List{Object{{"Payload", Object{{"a", "1"}}}, {"RowIndex", 0}},
                  Object{{"Payload", Object{{"a", "2"}}}, {"RowIndex", 1}}}));
  EXPECT_EQ(MUST(Query("SELECT * FROM t")), List());
  EXPECT_EQ(ErrorText(Query(R"(SELECT 1 a, 2 "", 3 "")", Blob(), {{"Output", "object"}})),
            "component: SQLite3Query: there is no column name at column 2,3");
}

TEST_F(SqlTest, SendsFullBatchesAndThenTheRest) {
  const auto insert = [&](int size) {
    return Exec("INSERT INTO t(value) VALUES $$$", {"a", "b", "c", "d", "e"},
                {{"BulkMode", true}, {"BulkSize", size}});
  };
  EXPECT_EQ(MUST(insert(2)), (List{Executed("b", 2, 2), Executed("d", 4, 2), Executed("e", 5, 1)}));
  // A size of -1 counts as 1 and gives five statements. INT32_MAX is not reached, so all five
  // records go out together when the input ends.
  EXPECT_EQ(MUST(insert(-1)).size(), 5);
  EXPECT_EQ(MUST(insert(INT32_MAX)), List{Executed("e", 15, 5)});
  EXPECT_EQ(Count(), Value("15"));
}

TEST_F(SqlTest, AFailureAtAnyRecordRollsAllBack) {
  // BulkMode is off, so the first record has been inserted before the second arrives. The count of
  // 0 then shows the rollback.
  const std::pair<Value, std::string> cases[] = {
      {List{2, "b", "extra"}, "invalid field count"},
      {Object{{"id", 2}, {"value", "b"}}, "invalid payload type"},
      {List(), "invalid payload"},
      {List{1, "again"}, "failed to Exec: UNIQUE constraint failed: t.id"},
  };
  for (const auto& [second, error] : cases) {
    EXPECT_EQ(ErrorText(Exec("INSERT INTO t VALUES $$$", {List{1, "a"}, second})),
              "component: SQLite3Exec: " + error);
    EXPECT_EQ(Count(), Value("0"));
  }
}

TEST_F(SqlTest, AFailureUpstreamIsNoEndOfTheInput) {
  // The third row fails in json() after two good ones. The error reaches Exec through PullPayload,
  // so nothing is committed.
  const RunResponse response = engine_.RunAction(R"yaml(
Components:
- Kind: SQLite3Query
  Properties: {DSN: ":memory:", SQL: "SELECT json(column1) FROM (VALUES ('1'), ('2'), ('{'))"}
- Kind: SQLite3Exec
  Properties: {Filename: test.db, SQL: "INSERT INTO t(value) VALUES $$$"}
)yaml");
  EXPECT_THAT(ErrorText(DataOf(response)), testing::HasSubstr("failed to Next: malformed JSON"));
  EXPECT_EQ(Count(), Value("0"));
}

TEST_F(SqlTest, CancellationInterruptsAStatement) {
  engine_.UseContext(Context().WithTimeout(200ms));
  // With false the recursion stops after one row; with true it has no end, and the deadline has to
  // break it off.
  EXPECT_FALSE(
      Exec("INSERT INTO t(value) WITH n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n"
           " WHERE ?) SELECT max(i) FROM n",
           {false, true}));
  engine_.UseContext({});
  ASSERT_OK(Exec("INSERT INTO t(value) VALUES(?)", {1}));
  // The row from the record with false was rolled back, and the file can still be written to.
  EXPECT_EQ(Count(), Value("1"));
}

TEST_F(SqlTest, NamesTheStepThatFailed) {
  EXPECT_EQ(ErrorText(Exec("DELETE FROM t", {Blob()}, {{"BulkMode", true}})),
            R"(component: SQLite3Exec: invalid SQL property. need to use "$$$")");
  EXPECT_EQ(ErrorText(Exec("DELETE FROM missing", {Blob()})),
            "component: SQLite3Exec: failed to Prepare: no such table: missing");
  EXPECT_EQ(ErrorText(engine_.Run("PgxQuery", {{"SQL", "SELECT 1"}})),
            R"(component: PgxQuery: failed to open connection: no property "Host")");

  // All three fail while the connector is made, so no server has to listen.
  const std::pair<Object, std::string> cases[] = {
      {{{"Timezone", "Mars"}}, "failed to load location"},
      {{{"Certificate", "none"}}, "failed to make cert and key"},
      {{{"Params", Object{{"a=1; DROP TABLE t; SET b", 1}}}}, "invalid parameter"},
  };
  // Copied, as the loop adds to the properties.
  for (auto [properties, error] : cases) {
    properties.insert({{"Host", "127.0.0.1"}, {"SQL", "SELECT 1"}});
    EXPECT_THAT(ErrorText(engine_.Run("MySQLQuery", properties)),
                StartsWith("component: MySQLQuery: failed to open connection: " + error));
  }

  // The commit's failure has no prefix.
  const Object checked = {
      {"DSN", engine_.DataPath("test.db") + "?_foreign_keys=on"},
      {"StartupSQL", "CREATE TABLE u(id REFERENCES t DEFERRABLE INITIALLY DEFERRED)"}};
  // No row of t has the id 7, but the deferred check waits for the commit, so the insert itself
  // passes.
  EXPECT_EQ(ErrorText(Exec("INSERT INTO u VALUES(?)", {7}, checked)),
            "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace velmor::action
