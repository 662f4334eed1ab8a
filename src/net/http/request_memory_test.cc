#include "net/http/request_memory.h"

#include <gmock/gmock.h>

#include <vector>

#include "base/task.h"
#include "net/http/router.h"
#include "net/http/server_testing.h"

namespace velmor::http {
namespace {

using testing::HasSubstr;

constexpr size_t kMiB = size_t{1} << 20;

// Grows a list a mebibyte at a time, as a decoder does, checking the request between steps.
Status Hoard(const Context& context, std::vector<std::string>& kept, size_t mebibytes) {
  for (size_t step = 0; step < mebibytes; ++step) {
    TRY(context.Check());
    kept.emplace_back(kMiB, 'x');
  }
  return {};
}

class RequestMemoryTest : public testing::Test {
 protected:
  RequestMemoryTest() {
    MemoryRoom::Process().Resize(64 * kMiB, 16 * kMiB);
    router_.Post("/hoard", [](Request& request) -> Result<Response> {
      std::vector<std::string> kept;
      const std::string body = TRY(request.ReadBody());
      TRY(Hoard(request.GetContext(), kept, std::stoul(body)));
      return TextResponse("kept");
    });
    // Takes no notice of its context: the server still does not answer it as a success.
    router_.Post("/heedless", [](Request&) {
      std::vector<std::string> kept(20, std::string(kMiB, 'x'));
      return TextResponse(std::string(kMiB, 'y'));
    });
    // Fails for the ended account but answers as a relay does whose peer it could not reach:
    // an error without a word.
    router_.Post("/relay", [](Request& request) -> Result<Response> {
      std::vector<std::string> kept;
      if (Hoard(request.GetContext(), kept, 40)) return TextResponse("relayed");
      return EmptyResponse(kBadGateway);
    });
    router_.Post("/tasks", [](Request& request) -> Result<Response> {
      std::vector<std::vector<std::string>> kept(4);
      std::vector<Status> outcomes(4);
      ForEachAtOnce(request.GetContext(), 4, [&](const Context& context, size_t index) {
        outcomes[index] = Hoard(context, kept[index], 8);
      });
      for (const Status& outcome : outcomes) TRY(outcome);
      return TextResponse("kept");
    });
  }
  ~RequestMemoryTest() override {
    MemoryRoom::Process().Resize(MemoryRoom::kDefaultCapacity, MemoryRoom::kDefaultShare);
  }

  TestReply Post(std::string_view target, std::string_view body = "0") {
    TestClient client(server_);
    client.Send(fmt::format("POST {} HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}", target,
                            body.size(), body));
    return client.Receive();
  }

  Router router_;
  TestServer server_{router_};
};

TEST_F(RequestMemoryTest, ARequestPastItsShareIsAnsweredTooLargeAndTheNextIsServed) {
  EXPECT_EQ(Post("/hoard", "8").status, kOk);

  const TestReply hoarded = Post("/hoard", "40");
  EXPECT_EQ(hoarded.status, kContentTooLarge);
  EXPECT_THAT(hoarded.body, HasSubstr("share of memory"));

  const TestReply heedless = Post("/heedless");
  EXPECT_EQ(heedless.status, kContentTooLarge);
  EXPECT_THAT(heedless.body, testing::Not(HasSubstr("yyyy")));

  // An error that says nothing takes the account's refusal, which names its cause.
  const TestReply relayed = Post("/relay");
  EXPECT_EQ(relayed.status, kContentTooLarge);
  EXPECT_THAT(relayed.body, HasSubstr("share of memory"));

  EXPECT_EQ(Post("/tasks").status, kContentTooLarge);  // 32 MiB, over four tasks.
  EXPECT_EQ(Post("/hoard", "8").status, kOk);
  // Each request's account ends with its reply, and gives its room back.
  for (int wait = 0; wait < 500 && MemoryRoom::Process().Reserved() != 0; ++wait) {
    Context().Sleep(10ms).Ignore();
  }
  EXPECT_EQ(MemoryRoom::Process().Reserved(), 0);
}

TEST_F(RequestMemoryTest, ANearlyFullRoomAdmitsNoNewRequest) {
  const std::shared_ptr<MemoryAccount> other = MemoryAccount::Open(MemoryRoom::Process());
  std::vector<std::string> held;
  {
    const MemoryAccount::Scope scope(other);
    held.assign(60, std::string(kMiB, 'x'));
  }
  const TestReply refused = Post("/hoard", "1");
  EXPECT_EQ(refused.status, kServiceUnavailable);
  EXPECT_THAT(refused.body, HasSubstr("short of memory"));
}

}  // namespace
}  // namespace velmor::http
