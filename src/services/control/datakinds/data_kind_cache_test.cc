/*
 * Runs the cache against two fake managers and a real SQLite store, and checks both what it gives
 * and how many requests that cost. Answers set with On() can be replaced between two readings,
 * which shows whether a result came from the store or from a new asking. TakeRequests() also
 * empties the record, so each count covers the time since the last one.
 */
#include "services/control/datakinds/data_kind_cache.h"

#include <gmock/gmock.h>

#include "base/task.h"
#include "platform/log/log_testing.h"
#include "services/control/managers/manager_testing.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

using testing::IsEmpty;
using testing::SizeIs;

class DataKindCacheTest : public testing::Test {
 protected:
  // Goes through the route, so the tests see the exact text that a client gets.
  std::string Served() {
    const http::Router router;
    AddDataKindRoutes(router, cache_);
    return http::Call(router, "GET", "/datakinds").body;
  }

  installation::TestInstallation installation_;
  log::CapturedLog log_;
  FakeManager first_;
  FakeManager second_;
  std::unique_ptr<storage::Storage> store_ =
      MUST(storage::Open("sqlite3/" + installation_.Root() + "/kinds.db"));
  // Declared last, because it needs the store and both managers to exist, and is destroyed before
  // them.
  DataKindCache cache_{*store_, {first_.Client(), second_.Client()}};
};

TEST_F(DataKindCacheTest, KeepsTheGoodKindsAsTheyWereWrittenAndAsksOnce) {
  // One kind without an identifier, one good kind, and a second "a" whose creation fails because
  // the first is already stored.
  first_.On("GET /datakinds", R"([{"Name": "anonymous"}, {"z": 1.50, "Id": "a"}, {"Id": "a"}])");
  // An object where a list is expected: the manager counts as heard, but "b" is not stored.
  second_.On("GET /datakinds", R"({"Id": "b"})");

  // 1.50 keeps its zero and "z" stays ahead of "Id", which a decoding and encoding anew might not
  // preserve.
  EXPECT_EQ(Served(), R"([{"z":1.50,"Id":"a"}])");
  EXPECT_TRUE(log_.Has("cannot parse DataKind, error: no id field"));
  EXPECT_TRUE(log_.Has("cannot parse DataKinds"));
  EXPECT_TRUE(log_.Has("WARN Failed to save datakind a"));

  const Result<DataKind> unknown = cache_.GetEntityDataKind({}, "b");
  EXPECT_EQ(ErrorText(unknown), "Datakind b not found");
  EXPECT_EQ(StatusFor(unknown.error()), http::kNotFound);
  EXPECT_THAT(first_.TakeRequests(), SizeIs(1));
}

TEST_F(DataKindCacheTest, AnUnknownKindAsksAgainOnlyTheManagersThatWereNotHeard) {
  first_.On("GET /datakinds", R"([{"Id": "a"}])");
  second_.On("GET /datakinds", "starting", http::kServiceUnavailable);
  EXPECT_THAT(cache_.GetDataKinds({}), SizeIs(1));
  EXPECT_TRUE(log_.Has("status 503"));
  EXPECT_THAT(first_.TakeRequests(), SizeIs(1));
  EXPECT_THAT(second_.TakeRequests(), SizeIs(1));

  // The lists stay as they were filled; a kind that is not there asks the silent manager.
  second_.On("GET /datakinds", R"([{"Id": "b"}])");
  // A listing does not ask the silent manager again, although it would answer by now.
  EXPECT_THAT(cache_.GetDataKinds({}), SizeIs(1));
  EXPECT_THAT(second_.TakeRequests(), IsEmpty());
  EXPECT_EQ(MUST(cache_.GetEntityDataKind({}, "b")).id, "b");
  EXPECT_THAT(second_.TakeRequests(), SizeIs(1));

  // Once everyone has been heard, an unknown kind costs no request.
  EXPECT_EQ(ErrorText(cache_.GetDataKind({}, "c")), "Datakind c not found");
  EXPECT_THAT(first_.TakeRequests(), IsEmpty());
  EXPECT_THAT(second_.TakeRequests(), IsEmpty());
}

TEST_F(DataKindCacheTest, LookupsAtOnceOfUnknownKindsShareOneAskingOfASlowManager) {
  first_.On("GET /datakinds", R"([{"Id": "a"}])");
  second_.On("GET /datakinds", "starting", http::kServiceUnavailable);
  EXPECT_THAT(cache_.GetDataKinds({}), SizeIs(1));
  // Drops the request of the filling, so that the count at the end covers the lookups alone.
  second_.TakeRequests();

  // Each lookup waits for the one before it; one that waited need not ask again.
  second_.Delay(1s);
  // The delay keeps the first asking under way while the other three lookups reach the lock. They
  // noted the old number of askings, find it changed, and return without a request.
  ForEachAtOnce({}, 4, [this](const Context& context, size_t index) {
    const std::string id = fmt::format("unknown{}", index);
    EXPECT_EQ(ErrorText(cache_.GetDataKind(context, id)), fmt::format("Datakind {} not found", id));
  });
  EXPECT_THAT(second_.TakeRequests(), SizeIs(1));
}

TEST_F(DataKindCacheTest, AManagerThatListsMoreKindsThanAnyHasIsRefusedAsAWhole) {
  std::string many = "[";
  // Runs up to and including the bound, which makes 1001 kinds, one too many.
  for (size_t index = 0; index <= kMostDataKindsOfManager; ++index) {
    many += fmt::format(R"({}{{"Id": "k{}"}})", index == 0 ? "" : ",", index);
  }
  first_.On("GET /datakinds", many + "]");
  second_.On("GET /datakinds", R"([{"Id": "b"}])");
  EXPECT_EQ(Served(), R"([{"Id":"b"}])");
  EXPECT_TRUE(log_.Has("ERROR Fetch datakinds from [127.0.0.1:"));
  EXPECT_TRUE(log_.Has("too many data kinds (1001, at most 1000)"));
}

TEST_F(DataKindCacheTest, OnlyAPurgeThatDeletesSomethingMakesItAskAgain) {
  const auto named = [](std::string name) {
    return [name](const DataKind& kind) { return kind.name == name; };
  };
  first_.On("GET /datakinds", R"([{"Id": "a", "Name": "old"}, {"Id": "b"}, {"Id": "c"}])");
  // This purge is the first reading, so it fills the store with three kinds; it selects none of
  // them and leaves the cache loaded.
  ASSERT_OK(cache_.PurgeDataKindCaches({}, named("none")));

  first_.On("GET /datakinds", R"([{"Id": "b", "Name": "new"}])");
  // Still three, although the manager now lists one: nobody was asked.
  EXPECT_THAT(cache_.GetDataKinds({}), SizeIs(3));
  ASSERT_OK(cache_.PurgeDataKindCaches({}, named("old")));
  // "a" was deleted, "b" is updated by the new asking, and "c" stays because a filling removes
  // nothing.
  EXPECT_EQ(Served(), R"([{"Id":"b","Name":"new"},{"Id":"c"}])");

  cache_.PurgeAllDataKindCaches();
  EXPECT_EQ(Served(), R"([{"Id":"b","Name":"new"}])");
}

TEST_F(DataKindCacheTest, ACallerThatGivesUpDoesNotLeaveItEmptyForGood) {
  first_.On("GET /datakinds", R"([{"Id": "a"}])");
  // With no time left the filling hears nobody, so loaded_ stays false and the next reading asks
  // again.
  EXPECT_THAT(cache_.GetDataKinds(Context().WithTimeout(0s)), IsEmpty());
  EXPECT_THAT(cache_.GetDataKinds({}), SizeIs(1));
}

}  // namespace
}  // namespace velmor::control
