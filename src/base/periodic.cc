#include "base/periodic.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace velmor {
namespace {

struct Notices {
  std::mutex mutex;
  SkippedRunNotice notice;
};

Notices& SkippedRunNotices() {
  static Notices notices;
  return notices;
}

}  // namespace

void SetSkippedRunNotice(SkippedRunNotice notice) {
  Notices& notices = SkippedRunNotices();
  const std::lock_guard lock(notices.mutex);
  notices.notice = std::move(notice);
}

void TellSkippedRun(std::string_view job_name) {
  Notices& notices = SkippedRunNotices();
  SkippedRunNotice notice;
  {
    const std::lock_guard lock(notices.mutex);
    notice = notices.notice;
  }
  if (notice) {
    notice(job_name);
  } else {
    const std::string name(job_name);
    std::fprintf(stderr, "the periodic job %s is still running: its next run is skipped\n",
                 name.c_str());
  }
}

SingleRun::Firing SingleRun::Fire() {
  if (!running_) {
    running_ = true;
    return Firing::kStart;
  }
  // Two runs of one job would work on the same things at once, and the older one could write last
  // what the newer one has already replaced.
  return std::exchange(skip_told_, true) ? Firing::kSkip : Firing::kSkipAndTell;
}

void SingleRun::Finished() {
  running_ = false;
  skip_told_ = false;
}

void RunEvery(const Context& context, Clock& clock, const PeriodicJob& job,
              const std::function<void()>& work) {
  const Duration period = std::max<Duration>(job.period, 1ns);
  const Duration start = clock.Elapsed();
  const auto beat = [&](Duration at) { return (at - start) / period; };
  SingleRun run;
  while (clock.Sleep(context, period - (clock.Elapsed() - start) % period)) {
    run.Fire();
    const Duration began = clock.Elapsed();
    work();
    // The work runs on this thread, so the beats that passed meanwhile are the firings that came
    // while it was still going.
    for (auto missed = beat(clock.Elapsed()) - beat(began); missed > 0; --missed) {
      if (run.Fire() == SingleRun::Firing::kSkipAndTell) TellSkippedRun(job.name);
    }
    run.Finished();
  }
}

}  // namespace velmor
