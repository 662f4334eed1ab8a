#include "services/admin/models/model_operations.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(ModelOperationsTest, DownloadsAreWatchedAndCancelledAndFailuresStay) {
  std::atomic<bool> release = false;
  http::TestServer server([&release](http::Request& request) -> Result<http::Response> {
    if (request.Path() == "/missing.zip") return http::TextResponse("no", 404);
    if (request.Path() == "/done.zip") return http::ContentResponse("application/zip", "zip");
    return http::StreamResponse("application/zip", [&release](http::BodyWriter& writer) -> Status {
      TRY(writer.Write("begun"));
      TRY(writer.Flush());
      while (!release) std::this_thread::sleep_for(10ms);
      return {};
    });
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ModelOperations operations;
  const auto start = [&](const std::string& name, std::string_view path) {
    auto download = MUST(http::FileDownload::Start(operations.Tasks(), http::Client(),
                                                   server.Url(path), folder.Path()));
    operations.Register(name,
                        {.operation = std::string(kOperationDownloading), .download = download});
    EXPECT_OK(operations.Monitor(name, download, 5ms));
  };

  start("done", "/done.zip");
  ASSERT_TRUE(Eventually([&] { return !operations.Has("done"); }));
  EXPECT_EQ(MUST(ReadFile(folder.Path("done.zip"))), "zip");

  start("missing", "/missing.zip");
  ASSERT_TRUE(Eventually([&] { return operations.Get("missing").progress == -1; }));
  EXPECT_EQ(operations.Get("missing").message, "bad status: 404 Not Found");
  // A build is not cancelled, and neither is a failed download's entry without a transfer.
  operations.Register("built", {.operation = std::string(kOperationGenerating)});
  operations.Cancel("built");
  EXPECT_TRUE(operations.Has("built"));

  start("slow", "/slow.zip");
  ASSERT_TRUE(Eventually([&] { return operations.Get("slow").download->Current().done == 5; }));
  EXPECT_EQ(operations.Get("slow").progress, 0);  // No total size is known.
  operations.Cancel("slow");
  EXPECT_FALSE(operations.Has("slow"));
  release = true;
}

TEST(ModelOperationsTest, BuildsEndTheirEntries) {
  ModelOperations operations;
  for (const bool fails : {false, true}) {
    operations.Register("m", {.operation = std::string(kOperationGenerating)});
    ASSERT_OK(operations.RunBuild("m", [fails]() -> Status {
      if (fails) return Error("can't change Engine");
      return {};
    }));
    operations.Tasks().Wait().Ignore();
    EXPECT_EQ(operations.Has("m"), fails);
  }
  EXPECT_EQ(operations.Get("m").progress, -1);
  EXPECT_EQ(operations.Get("m").message, "can't change Engine");
  EXPECT_EQ(operations.Get("other").operation, "");
  // A build of a name that has an entry, running or failed, is not let in beside it.
  EXPECT_FALSE(operations.RegisterIfAbsent("m", {.operation = std::string(kOperationGenerating)}));
  EXPECT_EQ(operations.Get("m").message, "can't change Engine");
  EXPECT_TRUE(operations.RegisterIfAbsent("n", {.operation = std::string(kOperationGenerating)}));
  EXPECT_FALSE(operations.RegisterIfAbsent("n", {.operation = std::string(kOperationGenerating)}));
  EXPECT_EQ(ModelWithVersion("people", 0), "people");
  EXPECT_EQ(ModelWithVersion("people", 1), "people");
  EXPECT_EQ(ModelWithVersion("people", 3), "people.3");
}

}  // namespace
}  // namespace velmor::admin
