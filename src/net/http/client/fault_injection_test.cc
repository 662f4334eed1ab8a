/*
 * Writes a settings line into a temporary moved root, points the two environment variables at it
 * and asks the fault plan what becomes of a call; no client takes part. The tests that depend on a
 * count across calls hold on to one plan, and the others read the settings anew for each call.
 * Records and releases go through the files beside the settings file.
 */
#include "net/http/client/fault_injection.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "net/http/client/client.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

// A moved root with a settings file in it.
struct Settings {
  explicit Settings(std::string_view line) { EXPECT_OK(WriteFile(file, line)); }

  // Makes a new plan for each call, so the count of matching calls starts at zero each time. A
  // test of "@2" has to keep one plan across its calls instead.
  std::optional<Result<StreamedReply>> Fail(std::string_view url) const {
    const std::optional<FaultPlan> plan = FaultPlan::FromEnvironment();
    if (!plan) return std::nullopt;
    return plan->Fail(Context(), "POST", MUST(net::Url::Parse(url)));
  }

  // Members are built in the order of declaration, and this order matters: the file's path comes
  // from the root, and both variables take paths made before them.
  TemporaryFolder root = MUST(TemporaryFolder::Create("faults-"));
  std::string file = root.Path("peer-faults");
  ScopedEnvironment moved{"LOOMIX_ROOT", root.Path()};
  ScopedEnvironment named{"VELMOR_PEER_FAULTS", file};
};

TEST(FaultInjectionTest, EachWayFailsAMatchingCallAsAPeerWouldAndIsRecorded) {
  const struct {
    std::string_view way;
    int status;  // 0 for a call that gets no reply.
    std::string_view error;
  } cases[] = {
      {"400", 400, ""},
      {"413", 413, ""},
      {"500", 500, ""},
      {"timeout", 0, "injected time-out"},
      {"cut", 200, ""},
      {"redirect", 302, ""},
      {"tls", 0, "SSL certificate problem: injected failure"},
  };
  for (const auto& [way, status, error] : cases) {
    const Settings settings(fmt::format("{} /datareadings\n", way));
    EXPECT_EQ(settings.Fail("https://127.0.0.1:29450/health"), std::nullopt) << way;
    std::optional<Result<StreamedReply>> failed =
        settings.Fail("https://127.0.0.1:29450/datareadings?key=secret");
    ASSERT_TRUE(failed.has_value()) << way;
    if (status == 0) {
      EXPECT_EQ(ErrorText(*failed), error) << way;
      EXPECT_EQ(failed->error().Is(kErrDeadlineExceeded), way == "timeout") << way;
      continue;
    }
    // Even the cut reply arrives with a good head, status 200; its failure shows only when
    // Collect() reads the body.
    ASSERT_OK(*failed);
    EXPECT_EQ((*failed)->status, status) << way;
    Result<Reply> reply = std::move(**failed).Collect();
    if (way == "cut") {
      EXPECT_TRUE(reply.error().Is(kErrUnexpectedEnd));
    } else if (way == "redirect") {
      EXPECT_EQ(reply->headers.Get("Location"), "https://127.0.0.1:1/elsewhere");
    } else {
      EXPECT_EQ(reply->body, R"({"error":"injected failure"})");
    }
    // Every way has a folder of its own, so the file holds this one line: the health call left
    // none, and the query with its key is not in it.
    EXPECT_EQ(MUST(ReadFile(settings.file + ".calls")),
              fmt::format("{} POST https://127.0.0.1:29450/datareadings\n", way));
  }
}

TEST(FaultInjectionTest, OneMatchingCallFailsAloneWhenItIsNamed) {
  const Settings settings("500 /datareadings @2");
  const std::optional<FaultPlan> plan = FaultPlan::FromEnvironment();
  ASSERT_TRUE(plan.has_value());
  const net::Url readings = MUST(net::Url::Parse("https://127.0.0.1:29450/datareadings"));
  const net::Url health = MUST(net::Url::Parse("https://127.0.0.1:29450/health"));
  // The readings count as 1, 2 and 3. The health call between the first two is not counted, or the
  // next reading would be number 3 and go out as usual.
  EXPECT_EQ(plan->Fail(Context(), "POST", readings), std::nullopt);
  EXPECT_EQ(plan->Fail(Context(), "GET", health), std::nullopt);
  const std::optional<Result<StreamedReply>> second = plan->Fail(Context(), "POST", readings);
  ASSERT_TRUE(second.has_value());
  ASSERT_OK(*second);
  EXPECT_EQ((*second)->status, 500);
  EXPECT_EQ(plan->Fail(Context(), "POST", readings), std::nullopt);
  // Each line lacks a usable number: no "@", a zero, a letter. The part "/" occurs in the URL, so
  // no failure can only mean that the line was refused.
  for (const std::string_view bad : {"500 / 2", "500 / @0", "500 / @x"}) {
    const Settings refused(bad);
    EXPECT_EQ(refused.Fail("https://127.0.0.1:29450/datareadings"), std::nullopt) << bad;
  }
}

TEST(FaultInjectionTest, ADelayedCallWaitsForItsReleaseAndThenGoesOutAsUsual) {
  const Settings settings("delay /datareadings");
  const std::optional<FaultPlan> plan = FaultPlan::FromEnvironment();
  ASSERT_TRUE(plan.has_value());
  const net::Url readings = MUST(net::Url::Parse("https://127.0.0.1:29450/datareadings"));
  const std::string calls = settings.file + ".calls";
  // Starts as an error, so that finding none after the join shows that the thread stored its
  // result.
  std::optional<Result<StreamedReply>> outcome{Error("not yet")};
  std::thread first([&] { outcome = plan->Fail(Context(), "POST", readings); });
  while (ReadFile(calls).value_or("").empty()) Context().Sleep(1ms).Ignore();
  EXPECT_EQ(MUST(ReadFile(calls)), "delay POST https://127.0.0.1:29450/datareadings\n");
  ASSERT_OK(WriteFile(settings.file + ".release", "1\n"));
  first.join();
  EXPECT_EQ(outcome, std::nullopt);

  // The second waits for a release of its own, and fails as its caller's context does.
  CancelableContext caller = Context().WithCancel();
  // This is delayed call 2 and the release file still holds 1, so the call stays held until the
  // cancel.
  std::thread second([&] { outcome = plan->Fail(caller, "POST", readings); });
  while (std::ranges::count(MUST(ReadFile(calls)), '\n') < 2) Context().Sleep(1ms).Ignore();
  caller.Cancel();
  second.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->error().Is(kErrCanceled));
}

TEST(FaultInjectionTest, NothingFailsWithoutAMovedRootOrOutsideIt) {
  {
    const Settings settings("500");
    const ScopedEnvironment real("LOOMIX_ROOT", std::nullopt);
    EXPECT_EQ(settings.Fail("https://127.0.0.1:29450/datareadings"), std::nullopt);
  }
  {
    const Settings settings("500");
    const TemporaryFolder other = MUST(TemporaryFolder::Create("other-"));
    const ScopedEnvironment elsewhere("LOOMIX_ROOT", other.Path());
    EXPECT_EQ(settings.Fail("https://127.0.0.1:29450/datareadings"), std::nullopt);
  }
  const Settings unknown("404");
  EXPECT_EQ(unknown.Fail("https://127.0.0.1:29450/datareadings"), std::nullopt);
  // The line "500" matches every URL. It did nothing above and fails a call under its own root,
  // which shows that the root made the difference.
  const Settings every("500");
  EXPECT_TRUE(every.Fail("https://127.0.0.1:29450/datareadings").has_value());
}

}  // namespace
}  // namespace velmor::http
