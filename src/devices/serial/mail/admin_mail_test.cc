#include "devices/serial/mail/admin_mail.h"

#include <gtest/gtest.h>

#include "base/environment_testing.h"

namespace velmor::serial {
namespace {

TEST(AdminMailTest, NamesTheDeviceTheLocalTimeAndTheHostIfKnown) {
  const ScopedLocalZone zone("Asia/Tokyo");
  const Time time = Time::FromCivil({2024, 5, 1, 4, 5, 6}, Zone::Utc());

  const AdminMail offline =
      DeviceOfflineMail({"07", "lumi.weather", "Hall", OnlineStatus::kOffline, time}, "hub01");
  EXPECT_EQ(offline.subject, "Loomix Notification: hub01 Hall is offline");
  EXPECT_EQ(offline.body,
            "Your device appears to be offline.\nPlease check the connection.\n\n"
            "Device Id: 07\nDevice name: Hall\nDevice model: lumi.weather\n"
            "Last seen: 2024-05-01 01:05:06 PM JST\n\n"
            "The notification is sent by hub01 Velmor Loomix.");

  const AdminMail left = DeviceLeftMail({1, "07", "lumi.weather", "Hall"}, time, "");
  EXPECT_EQ(left.subject, "Loomix Notification: Hall has left");
  EXPECT_TRUE(left.body.ends_with("\nLeaving time: 2024-05-01 01:05:06 PM JST\n")) << left.body;
}

}  // namespace
}  // namespace velmor::serial
