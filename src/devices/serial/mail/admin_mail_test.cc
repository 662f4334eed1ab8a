#include "devices/serial/mail/admin_mail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/clock_testing.h"
#include "base/environment_testing.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "value/json.h"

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

class MailerTest : public testing::Test {
 protected:
  // The mails go out one at a time in the order they were handed over, so that once a last one of
  // a device not mailed about before has come, every earlier mail that was sent has come too. Gives
  // those that came since the last call.
  std::vector<std::string> MailsUpTo(std::string_view last_device) {
    mailer_.SendAdminMail(DeviceLeftMail(
        {0, std::string(last_device), "TS0201", std::string(last_device)}, clock_.Now(), ""));
    const std::string last = fmt::format("Loomix Notification: {} has left", last_device);
    for (int tries = 0; tries < 500; ++tries) {
      {
        const std::lock_guard lock(mutex_);
        if (!subjects_.empty() && subjects_.back() == last) {
          subjects_.pop_back();
          return std::exchange(subjects_, {});
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no mail " << last;
    return {};
  }

  installation::TestInstallation installation_;
  std::mutex mutex_;
  std::vector<std::string> subjects_;
  http::TestServer server_{[this](http::Request& request) -> Result<http::Response> {
                             const AdminMail mail =
                                 TRY(json::Decode<AdminMail>(TRY(request.ReadBody())));
                             const std::lock_guard lock(mutex_);
                             subjects_.push_back(mail.subject);
                             return http::EmptyResponse(200);
                           },
                           http::TestServer::kTls};
  TestClock clock_;
  Mailer mailer_{peer::Client("127.0.0.1", std::to_string(server_.Port()), "internal/adminmail"),
                 clock_};
};

TEST_F(MailerTest, TellsOfADeviceOnceEachTenMinutesForEachKind) {
  const DeviceBasic hall{1, "07", "lumi.weather", "Hall"};
  const DeviceStatus silent{"07", "lumi.weather", "Hall", OnlineStatus::kOffline, clock_.Now()};
  for (int cycle = 0; cycle < 200; ++cycle) {
    mailer_.SendAdminMail(DeviceLeftMail(hall, clock_.Now(), ""));
    mailer_.SendAdminMail(DeviceOfflineMail(silent, ""));
  }
  clock_.Advance(9min);
  mailer_.SendAdminMail(DeviceLeftMail(hall, clock_.Now(), ""));
  clock_.Advance(1min);
  mailer_.SendAdminMail(DeviceLeftMail(hall, clock_.Now(), ""));
  EXPECT_EQ(MailsUpTo("Kitchen"), (std::vector<std::string>{"Loomix Notification: Hall has left",
                                                            "Loomix Notification: Hall is offline",
                                                            "Loomix Notification: Hall has left"}));
}

TEST_F(MailerTest, TellsOfAllDevicesTwentyAtOnceThenOneAMinute) {
  for (int device = 0; device < 30; ++device) {
    const std::string id = fmt::format("{:02}", device);
    mailer_.SendAdminMail(DeviceLeftMail({device, id, "TS0201", id}, clock_.Now(), ""));
  }
  clock_.Advance(1min);
  const std::vector<std::string> sent = MailsUpTo("Kitchen");
  ASSERT_EQ(sent.size(), 20);
  EXPECT_EQ(sent.back(), "Loomix Notification: 19 has left");

  mailer_.SendAdminMail(DeviceLeftMail({99, "99", "TS0201", "99"}, clock_.Now(), ""));
  clock_.Advance(1min);
  mailer_.SendAdminMail(DeviceLeftMail({97, "97", "TS0201", "97"}, clock_.Now(), ""));
  clock_.Advance(1min);
  EXPECT_EQ(MailsUpTo("Hall"), std::vector<std::string>{"Loomix Notification: 97 has left"});
}

}  // namespace
}  // namespace velmor::serial
