#include "automation/aws/s3_client.h"

#include <map>
#include <mutex>

#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::aws {
namespace {

// Objects by path, which a test may add to or take from while the client waits.
class S3ClientTest : public testing::Test {
 protected:
  Result<http::Response> Serve(http::Request& request) {
    const std::lock_guard lock(mutex_);
    seen_.push_back(request.method + " " + request.Target());
    const auto found = objects_.find(request.RawPath());
    if (found == objects_.end()) {
      http::Response missing{.status = http::kNotFound};
      if (request.method != "HEAD") {
        missing.body = "<Error><Code>NoSuchKey</Code><Message>none</Message></Error>";
      }
      return missing;
    }
    if (request.method == "DELETE") {
      objects_.erase(found);
      return http::Response{.status = http::kNoContent};
    }
    http::Response response{.body = found->second};
    response.headers.Set("ETag", "\"e\"");
    return response;
  }

  void Put(const std::string& path, std::string content) {
    const std::lock_guard lock(mutex_);
    objects_[path] = std::move(content);
  }

  S3Client Client() const {
    return S3Client({.credentials = {.access_key_id = "a", .secret_access_key = "s"},
                     .region = "eu-west-1",
                     .s3_endpoint = server_.Url()});
  }

  std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::vector<std::string> seen_;
  http::TestServer server_{[this](http::Request& request) { return Serve(request); }};
};

TEST_F(S3ClientTest, HeadsDeletesAndWaits) {
  const S3Client s3 = Client();
  const Context context;
  Put("/b/a%20b/c", "12345");
  EXPECT_EQ(MUST(s3.HeadObject(context, "b", "a b/c")).size, 5U);
  EXPECT_TRUE(s3.HeadObject(context, "b", "none").error().Is(kErrNotFound));
  const Error missing = s3.GetObject(context, "b", "none").error();
  EXPECT_EQ(missing.Text(), "NoSuchKey: none, status code: 404");
  ASSERT_NE(missing.As<S3ErrorDetail>(), nullptr);
  EXPECT_EQ(missing.As<S3ErrorDetail>()->code, "NoSuchKey");

  EXPECT_OK(s3.DeleteObject(context, "b", "a b/c"));
  EXPECT_OK(s3.WaitUntilObjectNotExists(context, "b", "a b/c", 1ms, 2));
  EXPECT_TRUE(s3.WaitUntilObjectExists(context, "b", "later", 1ms, 3).Is(kErrDeadlineExceeded));
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    Put("/b/later", "x");
  });
  EXPECT_OK(s3.WaitUntilObjectExists(context, "b", "later", 10ms, 100));
  writer.join();
  EXPECT_EQ(seen_.front(), "HEAD /b/a%20b/c");
}

}  // namespace
}  // namespace velmor::aws
