/*
 * Exercises the pool with fake connections that count themselves in open_, so a test can see how
 * many exist. refuse_ makes opening fail, a connection's reusable flag makes the pool discard it,
 * and a test clock controls idle time. Waiting for a place runs in real time, with limits that
 * turn a lost place into a failure instead of a hang.
 */
#include "net/sql/pool.h"

#include <atomic>
#include <thread>

#include "base/clock_testing.h"
#include "support/expect.h"

namespace velmor::sql {
namespace {

class PoolTest : public testing::Test {
 protected:
  class CountedConnection : public Connection {
   public:
    explicit CountedConnection(PoolTest& test) : test_(test) { ++test_.open_; }
    ~CountedConnection() override { --test_.open_; }

    Result<std::unique_ptr<Statement>> Prepare(const Context&, std::string_view,
                                               const TextList&) override {
      return kErrBadConnection;
    }
    Status Run(const Context&, std::string_view) override { return {}; }
    bool IsReusable() override { return reusable; }

    bool reusable = true;

   private:
    PoolTest& test_;
  };

  std::shared_ptr<Pool> MakePool(PoolLimits limits) {
    return std::make_shared<Pool>(
        [this](const Context&) -> Result<std::unique_ptr<Connection>> {
          if (refuse_) return Error("server is down");
          return std::make_unique<CountedConnection>(*this);
        },
        limits, clock_);
  }

  std::atomic<int> open_ = 0;
  std::atomic<bool> refuse_ = false;
  TestClock clock_;
};

TEST_F(PoolTest, AFullPoolWaitsForAConnectionToComeBack) {
  const auto pool = MakePool({.most_open = 2});
  std::optional<Pool::Lease> first = MUST(pool->Acquire({}));
  const Pool::Lease second = MUST(pool->Acquire({}));
  EXPECT_TRUE(pool->Acquire(Context().WithTimeout(50ms)).error().Is(kErrDeadlineExceeded));

  std::atomic<bool> acquired = false;
  std::thread waiter([&] {
    const Pool::Lease third = MUST(pool->Acquire(Context().WithTimeout(30s)));
    acquired = true;
  });
  // Gives the waiter time to reach Acquire and block there.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired);
  first.reset();
  waiter.join();
  EXPECT_TRUE(acquired);
  // Still two: the waiter was handed the connection that came back, not a third.
  EXPECT_EQ(open_, 2);
}

TEST_F(PoolTest, ClosedAndFailedConnectionsFreeTheirPlaces) {
  const auto pool = MakePool({.most_open = 1});
  {
    Pool::Lease broken = MUST(pool->Acquire({}));
    static_cast<CountedConnection&>(*broken).reusable = false;
  }
  EXPECT_EQ(open_, 0);

  // A failed opening must return its place. There is room for one, so the next Acquire would
  // otherwise time out.
  refuse_ = true;
  EXPECT_EQ(ErrorText(pool->Acquire({})), "server is down");
  refuse_ = false;
  { const Pool::Lease again = MUST(pool->Acquire(Context().WithTimeout(1s))); }

  // One that the server closed while it was idle is replaced by a new one.
  EXPECT_EQ(open_, 1);
  {
    Pool::Lease idle = MUST(pool->Acquire({}));
    // The pool keeps the connection after the lease ends, so this pointer stays valid and the flag
    // can change while it is idle.
    Connection* kept = idle.get();
    idle.reset();
    static_cast<CountedConnection*>(kept)->reusable = false;
  }
  EXPECT_OK(pool->Acquire(Context().WithTimeout(1s)));
  EXPECT_EQ(open_, 1);
}

TEST_F(PoolTest, IdleConnectionsBeyondTheirTimeOrNumberAreClosed) {
  const auto pool = MakePool({.most_open = 4, .most_idle = 2});
  {
    std::vector<Pool::Lease> leases;
    for (int i = 0; i < 4; ++i) leases.push_back(MUST(pool->Acquire({})));
  }
  EXPECT_EQ(open_, 2);

  { const Pool::Lease used = MUST(pool->Acquire({})); }
  clock_.Advance(30s);
  { const Pool::Lease used = MUST(pool->Acquire({})); }
  // Counted from the start, one connection has now been idle since 0s and the other, used again,
  // since 30s. Nothing is 60s old yet; at 70s the first is closed, and at 100s the second.
  pool->CloseIdle(60s);
  EXPECT_EQ(open_, 2);
  clock_.Advance(40s);
  pool->CloseIdle(60s);
  EXPECT_EQ(open_, 1);
  clock_.Advance(30s);
  pool->CloseIdle(60s);
  EXPECT_EQ(open_, 0);
  EXPECT_FALSE(pool->HasIdle());

  std::vector<Pool::Lease> leases;
  // Four fit under the limit only if the closed connections gave up their places.
  for (int i = 0; i < 4; ++i) leases.push_back(MUST(pool->Acquire(Context().WithTimeout(1s))));
}

}  // namespace
}  // namespace velmor::sql
