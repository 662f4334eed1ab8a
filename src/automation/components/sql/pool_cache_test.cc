/*
 * Checks PoolCache against counted fake connections and a clock that the tests move by hand, so it
 * needs no server and no real ten minutes. The fixture's Connect gives the cache a connector whose
 * connections raise open_ while they live and statements_ when they run something. The tests tell
 * from these counts, and from comparing pool pointers, when pools are shared, closed or forgotten.
 */
#include "automation/components/sql/pool_cache.h"

#include <atomic>

#include "base/clock_testing.h"
#include "support/expect.h"

namespace velmor::action {
namespace {

class PoolCacheTest : public testing::Test {
 protected:
  class CountedConnection : public sql::Connection {
   public:
    explicit CountedConnection(PoolCacheTest& test) : test_(test) { ++test_.open_; }
    ~CountedConnection() override { --test_.open_; }

    Result<std::unique_ptr<sql::Statement>> Prepare(const Context&, std::string_view,
                                                    const TextList&) override {
      return sql::kErrBadConnection;
    }
    // A failing statement is counted too.
    Status Run(const Context&, std::string_view text) override {
      ++test_.statements_;
      return text == "wrong" ? Error("syntax error") : Status();
    }
    // Lets the pool keep the connection idle after a lease, so that open_ shows what the cache
    // holds on to.
    bool IsReusable() override { return true; }

   private:
    PoolCacheTest& test_;
  };

  Result<std::shared_ptr<sql::Pool>> Connect(const std::string& key, std::string_view startup = "",
                                             const Context& context = {}) {
    return cache_.Connect(context, key, startup, [this]() -> Result<sql::Connector> {
      return sql::Connector([this](const Context&) -> Result<std::unique_ptr<sql::Connection>> {
        return std::make_unique<CountedConnection>(*this);
      });
    });
  }

  // Declared before cache_ and so destroyed after it, since connections still lower the count when
  // the cache goes.
  std::atomic<int> open_ = 0;
  std::atomic<int> statements_ = 0;
  TestClock clock_;
  PoolCache cache_{clock_};
};

TEST_F(PoolCacheTest, RunsTheStartupStatementOncePerPool) {
  EXPECT_EQ(ErrorText(Connect("a", "wrong")), "syntax error");
  EXPECT_EQ(open_, 0);

  EXPECT_EQ(MUST(Connect("a", "right")), MUST(Connect("a", "right")));
  EXPECT_NE(MUST(Connect("a")), MUST(Connect("b")));
  // One for "wrong" and one for "right": the second "right" found the pool, and the last two calls
  // had no statement.
  EXPECT_EQ(statements_, 2);

  ASSERT_OK(cache_.ClearCache());
  ASSERT_OK(Connect("a", "right"));
  EXPECT_EQ(statements_, 3);
}

TEST_F(PoolCacheTest, AClearedPoolClosesWhenItsLastUserIsDone) {
  // The pool's pointer is a temporary, so after ClearCache the lease alone keeps the pool alive.
  sql::Pool::Lease connection = MUST(MUST(Connect("a"))->Acquire({}));
  ASSERT_OK(cache_.ClearCache());
  EXPECT_OK(connection->Run({}, "still works"));

  { const sql::Pool::Lease last = std::move(connection); }
  EXPECT_EQ(open_, 0);
}

TEST_F(PoolCacheTest, AnUnreachableServerHoldsUpOnlyItsOwnUsers) {
  std::atomic<bool> dialling = false;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context& context) {
    std::ignore = cache_.Connect(context, "far", "", [&]() -> Result<sql::Connector> {
      dialling = true;
      context.Wait();
      return kErrCanceled;
    });
  }));
  // From here on the task surely holds the permit for "far".
  ASSERT_TRUE(Eventually([&] { return dialling.load(); }));

  EXPECT_OK(Connect("near"));
  EXPECT_TRUE(Connect("far", "", Context().WithTimeout(1ms)).Is(kErrDeadlineExceeded));
  EXPECT_OK(cache_.ClearCache());
}

TEST_F(PoolCacheTest, ClosesIdleConnectionsAfterTenMinutes) {
  // Weak, because Sweep keeps a pool that somebody else still points to.
  const std::weak_ptr<sql::Pool> plain = MUST(Connect("plain"));
  const std::weak_ptr<sql::Pool> started = MUST(Connect("started", "right"));
  const Duration since = clock_.Elapsed();
  EXPECT_EQ(open_, 2);

  EXPECT_TRUE(Eventually([&] {
    clock_.Advance(10s);
    return open_ == 0 && plain.expired();
  }));
  EXPECT_GE(clock_.Elapsed() - since, 600s);
  // Its connection is closed, but its entry stays, as a new pool would run the statement again.
  EXPECT_FALSE(started.expired());
}

// An action sent along with its request has keys of its own in every run.
TEST_F(PoolCacheTest, KeepsTheConnectionsOfABoundedNumberOfPoolsThatNobodyUses) {
  const std::shared_ptr<sql::Pool> held = MUST(Connect("held", "right"));
  for (int run = 0; run < 1000; ++run) {
    clock_.Advance(1ms);
    ASSERT_OK(Connect(fmt::format("run {}", run), run % 2 == 0 ? "right" : ""));
  }
  // Beside the one held, and the last one made, which was in use while it was made.
  EXPECT_LE(open_, PoolCache::kMostUnusedPools + 2);
  EXPECT_EQ(MUST(Connect("held", "right")), held);
  // One for "held" and 500 for the even runs.
  EXPECT_EQ(statements_, 501);

  // The most recent stay, and run their start-up statement no second time.
  const std::shared_ptr<sql::Pool> recent = MUST(Connect("run 998", "right"));
  EXPECT_EQ(MUST(Connect("run 998", "right")), recent);
  EXPECT_EQ(statements_, 501);
}

}  // namespace
}  // namespace velmor::action
