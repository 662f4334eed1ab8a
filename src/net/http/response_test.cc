/*
 * Checks how CollectBody() gathers a streamed response into a plain body under a limit, and which
 * status an error has after others have marked it.
 */
#include "net/http/response.h"

#include "base/disk_room.h"
#include "net/http/status.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

// Each part is a write of its own, and up to ten parts it is one digit, so Counting(5) streams
// five bytes.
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

  // A body that is already whole is not measured: four bytes pass a limit of 1.
  Response plain = TextResponse("kept");
  ASSERT_OK(CollectBody(plain, 1));
  EXPECT_EQ(plain.body, "kept");
}

}  // namespace
}  // namespace velmor::http

namespace velmor::http {
namespace {

// However a handler marks its failures, a write past the disk's room keeps its own status.
TEST(StatusTest, AWritePastTheDisksRoomIsInsufficientStorage) {
  const Error full = Error(kErrInsufficientStorage).Wrap("failed to save");
  EXPECT_EQ(StatusOf(full), kInsufficientStorage);
  EXPECT_EQ(StatusOf(WithStatusUnlessMarked(kBadRequest, full)), kInsufficientStorage);
  // WithStatus() replaces the mark, which Wrap() and WithStatusUnlessMarked() leave in place.
  EXPECT_EQ(StatusOf(WithStatus(kBadRequest, full)), kBadRequest);
  EXPECT_EQ(ReasonPhrase(kInsufficientStorage), "Insufficient Storage");
}

}  // namespace
}  // namespace velmor::http
