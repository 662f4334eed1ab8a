#include "net/http/response.h"

#include "support/expect.h"

namespace velmor::http {
namespace {

Response Counting(int parts) {
  return StreamResponse("text/plain", [parts](BodyWriter& body) -> Status {
    for (int part = 0; part < parts; ++part) TRY(body.Write(std::to_string(part)));
    return {};
  });
}

TEST(ResponseTest, CollectsAStreamedBodyUpToALimit) {
  Response response = Counting(5);
  ASSERT_OK(CollectBody(response, 5));
  EXPECT_EQ(response.body, "01234");
  EXPECT_FALSE(response.producer);

  Response long_one = Counting(6);
  EXPECT_FALSE(CollectBody(long_one, 5));

  Response failing =
      StreamResponse("text/plain", [](BodyWriter&) { return Status(Error("disk")); });
  EXPECT_EQ(ErrorText(CollectBody(failing, 5)), "disk");

  Response plain = TextResponse("kept");
  ASSERT_OK(CollectBody(plain, 1));
  EXPECT_EQ(plain.body, "kept");
}

}  // namespace
}  // namespace velmor::http
