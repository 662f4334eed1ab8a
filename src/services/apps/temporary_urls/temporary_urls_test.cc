/*
 * Tests temporary URLs at three levels: reading a request into an entry, spending and expiring
 * entries in the store, and the HTTP routes over a real file. The first two pass fixed wall-clock
 * times, and an elapsed time where a period depends on it, so window edges are checked to the
 * second without waiting. The route test runs on the system clocks and therefore limits its entry
 * by count alone.
 */
#include <gmock/gmock.h>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "services/apps/temporary_urls/temporary_url_routes.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

using testing::StartsWith;

const Time kNow = MUST(ParseRfc3339("2025-03-01T10:00:00Z"));
// The elapsed clock of the same moment.
constexpr Duration kElapsed = 1000h;

// Reads a request that must be valid, as if it arrived at kElapsed.
TemporaryUrl Request(std::string_view json) {
  return MUST(ReadTemporaryUrlRequest(MUST(json::Parse(json)), kElapsed));
}

TEST(TemporaryUrlsTest, RequestsGiveWindowsAndCounts) {
  // The fraction of the period is dropped, leaving 60000 ms, and "x" is no time. With no start,
  // the limit lands on the elapsed clock and not in `end`.
  const TemporaryUrl period = Request(R"({"filename": "f", "period": 60000.9, "end": "x"})");
  EXPECT_EQ(period.start, std::nullopt);
  EXPECT_EQ(period.end, std::nullopt);
  EXPECT_EQ(period.lapses_at, kElapsed + 60s);
  EXPECT_EQ(period.count, 0);

  // Midnight at +01:00 is 23:00 UTC of the day before. The period of 1000 ms beats the explicit
  // end in 2030, and an empty file name is accepted at this stage.
  const TemporaryUrl both = Request(
      R"({"filename": "", "start": "2025-03-02T00:00:00.5+01:00", "end": "2030-01-01T00:00:00Z",
          "period": 1000, "count": 2.7})");
  EXPECT_EQ(both.start, MUST(ParseRfc3339("2025-03-01T23:00:00.5Z")));
  EXPECT_EQ(both.end, *both.start + 1s);
  EXPECT_EQ(both.count, 2);

  // A start without a zone does not parse, and numbers sent as text are not converted, so all
  // three fields count as absent.
  const TemporaryUrl loose =
      Request(R"({"filename": "f", "start": "2025-03-02T00:00:00", "count": "3", "period": "9"})");
  EXPECT_EQ(loose.start, std::nullopt);
  EXPECT_EQ(loose.end, std::nullopt);
  EXPECT_EQ(loose.count, 0);
  // A period too large for an integer is held at the longest one allowed and still sets a limit.
  EXPECT_TRUE(Request(R"({"filename": "f", "period": 1e300})").lapses_at);

  // The earliest time there is is a start like any other: the window ends a minute after it.
  const TemporaryUrl earliest =
      Request(R"({"filename": "f", "start": "0001-01-01T00:00:00Z", "period": 60000})");
  EXPECT_EQ(earliest.start, Time());
  EXPECT_EQ(earliest.end, Time() + 60s);

  for (const std::string_view refused : {R"({})", R"({"filename": 1})"}) {
    EXPECT_EQ(ErrorText(ReadTemporaryUrlRequest(MUST(json::Parse(refused)), kElapsed)),
              "Invalid Request");
  }
}

TEST(TemporaryUrlsTest, EveryRequestThatFindsAnEntryTakesAUse) {
  TemporaryUrls urls;
  const std::string once = urls.Add({.file_name = "f", .count = 1}, kNow);
  EXPECT_EQ(urls.Use(once, kNow), "f");
  EXPECT_EQ(urls.Use(once, kNow), std::nullopt);

  // Requests before the start are refused but still counted: the two early ones spend both uses,
  // so nothing is left once the window has opened.
  const std::string early = urls.Add({.file_name = "f", .start = kNow + 1h, .count = 2}, kNow);
  EXPECT_EQ(urls.Use(early, kNow), std::nullopt);
  EXPECT_EQ(urls.Use(early, kNow), std::nullopt);
  EXPECT_EQ(urls.Use(early, kNow + 2h), std::nullopt);

  const std::string window = urls.Add({.file_name = "f", .end = kNow + 1min}, kNow);
  // Without a count the uses are unlimited. The end itself is outside the window: 59 seconds in
  // still serves, one minute in does not.
  for (int use = 0; use < 3; ++use) EXPECT_EQ(urls.Use(window, kNow + 59s), "f");
  EXPECT_EQ(urls.Use(window, kNow + 1min), std::nullopt);
  // This window closed a minute after the earliest time, long before kNow. Add purges before it
  // inserts, so it is Use that finds the entry expired.
  const std::string ancient = urls.Add(
      Request(R"({"filename": "f", "start": "0001-01-01T00:00:00Z", "period": 60000})"), kNow);
  EXPECT_EQ(urls.Use(ancient, kNow), std::nullopt);
  // A period from now runs on the elapsed clock, wherever the wall clock is set meanwhile.
  const std::string minute =
      urls.Add(Request(R"({"filename": "f", "period": 60000})"), kNow, kElapsed);
  // The wall clock is moved three days forward and then three days back; only the elapsed time, 59
  // and then 60 seconds after the entry was made, decides.
  EXPECT_EQ(urls.Use(minute, kNow + 72h, kElapsed + 59s), "f");
  EXPECT_EQ(urls.Use(minute, kNow - 72h, kElapsed + 60s), std::nullopt);

  // The purge before a removal makes an expired entry unknown.
  const std::string ended = urls.Add({.file_name = "f", .end = kNow}, kNow - 1s);
  // Added one second before its end, the entry is live when stored and expired when Remove runs,
  // so the answer is that of an unknown identifier.
  EXPECT_EQ(ErrorText(urls.Remove(ended, kNow)), "not found temp url id: " + ended);
  // With neither end nor period, the entry outlives the purge a day later and can be removed once.
  const std::string kept = urls.Add({.file_name = "f"}, kNow);
  EXPECT_OK(urls.Remove(kept, kNow + 24h));
  EXPECT_TRUE(urls.Remove(kept, kNow).Is(kErrNoTemporaryUrl));
}

TEST(TemporaryUrlsTest, TheRoutesPublishAFileWithRangesAndHead) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(folder.Path("clip.mp4"), "0123456789"));
  TemporaryUrls urls;
  http::Router admin;
  AddTemporaryUrlRoutes(admin, urls, "http://hub:29443/", log::Logger());

  // The doubled braces come out of fmt::format as single ones. The count of 3 is spent by the
  // three fetches below.
  const http::TestReply created =
      http::Call(admin, "POST", "/ferrodin/tempurls",
                 fmt::format(R"({{"filename": "{}", "count": 3}})", folder.Path("clip.mp4")));
  ASSERT_EQ(created.status, http::kOk);
  EXPECT_EQ(created.headers.Get("Content-Type"), "text/plain; chatset=utf-8");
  EXPECT_THAT(created.body, StartsWith("http://hub:29443/api/v1/tempurl/"));
  const std::string id = created.body.substr(created.body.rfind('/') + 1);

  // Takes the place of the user-service server: whatever the target, it serves the identifier just
  // created.
  const http::Handler user = [&urls, &id](http::Request& request) -> Result<http::Response> {
    return ServeTemporaryUrl(request, id, urls);
  };
  // A HEAD request takes a use like any other, as does a range request; with the full GET that
  // makes three, and the fourth request gets the 404.
  const http::TestReply head = http::Call(user, {.method = "HEAD"});
  EXPECT_EQ(head.headers.Get("Content-Type"), "video/mp4");
  const http::TestReply range = http::Call(user, {.headers = {{"Range", "bytes=2-4"}}});
  EXPECT_EQ(range.status, http::kPartialContent);
  EXPECT_EQ(range.body, "234");
  EXPECT_EQ(http::Call(user, "GET", "/").body, "0123456789");
  EXPECT_EQ(http::Call(user, "GET", "/").body, "404 page not found\n");

  // Covers a body without a file name, valid JSON that is not an object, and an unknown
  // identifier. Creation refuses in plain text, withdrawal in JSON.
  const struct {
    std::string method, target, body;
    int status;
    std::string reply;
  } refusals[] = {
      {"POST", "/ferrodin/tempurls", R"({"period": 1})", http::kBadRequest, "Invalid Request\n"},
      {"POST", "/ferrodin/tempurls", "[1]", http::kBadRequest, "the body is not a JSON object\n"},
      {"DELETE", "/ferrodin/tempurls/none", "", http::kBadRequest,
       R"({"error":"not found temp url id: none"})"
       "\n"},
  };
  for (const auto& [method, target, body, status, reply] : refusals) {
    const http::TestReply answer = http::Call(admin, method, target, body);
    EXPECT_EQ(answer.status, status) << body;
    EXPECT_EQ(answer.body, reply) << body;
  }
}

}  // namespace
}  // namespace velmor::apps
