#include "devices/mqtt/subscriptions/reading_queue.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

// The trigger manager refuses the first post, of a list, with `refusal` and takes every later one.
class TriggerManager {
 public:
  explicit TriggerManager(std::string refusal) : refusal_(std::move(refusal)) {}

  std::vector<std::string> PostedAgain() {
    const std::lock_guard lock(mutex_);
    return again_;
  }

  const installation::TestInstallation installation;
  http::TestServer server{[this](http::Request& request) -> Result<http::Response> {
                            const Value body = TRY(json::Parse(TRY(request.ReadBody())));
                            const std::lock_guard lock(mutex_);
                            if (body.IsList()) return http::TextResponse(refusal_, 500);
                            const std::string* device = body["VirtualDeviceId"].IfText();
                            again_.push_back(device != nullptr ? *device : "");
                            return http::EmptyResponse();
                          },
                          http::TestServer::kTls};

 private:
  const std::string refusal_;
  std::mutex mutex_;
  std::vector<std::string> again_;
};

TEST(ReadingQueueTest, OfAListNotWhollyStoredPostsAgainOnlyTheReadingsNotStored) {
  const struct {
    std::string refusal;
    std::vector<std::string> again;
  } cases[] = {
      {R"({"error":"failed to insert db: full","notStored":[1]})", {"b"}},
      // A trigger manager that does not say which it stored: better twice than lost.
      {R"({"error":"failed to insert db: full"})", {"a", "b", "c"}},
  };
  for (const auto& [refusal, again] : cases) {
    TriggerManager trigger_manager(refusal);
    auto subscription = std::make_shared<Subscription>();
    for (const char* id : {"a", "b", "c"}) {
      subscription->feeds.push_back({.device = {.id = id, .area_id = "area", .layer_id = "layer"}});
    }
    {
      ReadingQueue queue(
          peer::NewDatareadingsClient("localhost", std::to_string(trigger_manager.server.Port())));
      ASSERT_OK(queue.Start());
      ASSERT_OK(queue.Add({}, subscription, {.topic = "t", .payload = "1", .qos = 1}));
      ASSERT_TRUE(Eventually([&] { return trigger_manager.PostedAgain().size() >= again.size(); }));
    }
    EXPECT_EQ(trigger_manager.PostedAgain(), again) << refusal;
  }
}

}  // namespace
}  // namespace velmor::mqtt_manager
