/*
 * Checks the picture download against a local server that demands Basic credentials, redirects one
 * path and answers another with an empty body.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "devices/video/cameras/providers.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

TEST(HttpDownloaderTest, AnswersTheChallengeAndTellsOtherStatuses) {
  const std::string expected = "Basic " + EncodeBase64("admin:secret");
  http::TestServer server([&](http::Request& request) -> Result<http::Response> {
    if (request.Path() == "/moved") {
      http::Response moved = http::EmptyResponse(http::kFound);
      moved.headers.Set("Location", "/snapshot.jpg");
      return moved;
    }
    // Answered before the credentials are checked, so the last download below needs none.
    if (request.Path() == "/empty") return http::EmptyResponse();
    if (request.headers.Get("Authorization") != expected) {
      http::Response challenge = http::EmptyResponse(http::kUnauthorized);
      challenge.headers.Set("WWW-Authenticate", R"(Basic realm="camera")");
      return challenge;
    }
    // FF D8 are the bytes that open a JPEG file. The second escape ends at 'p', which is no
    // hexadecimal digit.
    return http::ContentResponse("image/jpeg", "\xFF\xD8picture");
  });

  HttpDownloader downloader(server.Url("/snapshot.jpg"));
  downloader.SetUserPassword("admin", "secret");
  const Snapshot snapshot = MUST(downloader.TakeSnapshot({}));
  EXPECT_EQ(snapshot.bytes, "\xFF\xD8picture");
  EXPECT_GT(snapshot.time_spent, 0s);

  // Replaces the pair set above; the second 401 is then reported as the failure.
  downloader.SetUserinfo(Credentials{"admin", "wrong"});
  EXPECT_EQ(ErrorText(downloader.TakeSnapshot({})), "request failed: 401 Unauthorized");

  HttpDownloader moved(server.Url("/moved"));
  moved.SetUserPassword("admin", "secret");
  EXPECT_EQ(ErrorText(moved.TakeSnapshot({})), "request failed: 302 Found");
  // A successful reply without a body counts as a picture of no bytes, not as an error.
  EXPECT_EQ(MUST(HttpDownloader(server.Url("/empty")).TakeSnapshot({})).bytes, "");
}

}  // namespace
}  // namespace velmor::video
