#include "base/notification.h"

#include <memory>
#include <thread>
#include <vector>

#include "support/expect.h"

namespace velmor {
namespace {

TEST(NotificationTest, WakesEveryWaiterAndLetsLaterWaitsThrough) {
  Notification notification;
  int given = 0;
  std::vector<std::thread> waiters;
  std::vector<int> seen(4, 0);
  for (int& slot : seen) {
    waiters.emplace_back([&] {
      notification.Wait();
      slot = given;
    });
  }
  EXPECT_FALSE(notification.HasBeenNotified());
  given = 7;
  notification.Notify();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(seen, std::vector<int>(4, 7));

  notification.Wait();
  EXPECT_TRUE(notification.HasBeenNotified());
}

// The waiter frees the notification as soon as its wait returns, as a sender does with the outcome
// on its stack, while the notifying thread may still be in Notify().
TEST(NotificationTest, MayBeDestroyedByTheWaiterAtOnce) {
  for (int round = 0; round < 2000; ++round) {
    auto notification = std::make_unique<Notification>();
    Notification* given = notification.get();
    std::thread notifier([given] { given->Notify(); });
    notification->Wait();
    notification.reset();
    notifier.join();
  }
}

}  // namespace
}  // namespace velmor
