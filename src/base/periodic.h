// Periodic jobs, and the rule that each of them keeps, whether it runs by a beat of its own
// (RunEvery) or by a schedule (cron::Scheduler): a job never overlaps itself. A firing that comes
// while the job's last run is still going starts nothing, and the first such firing of each run is
// told, with the job's name, once.
//
//   constexpr PeriodicJob kStatusScan{"status scan", 10s};
//   RunEvery(context, clock, kStatusScan, [&] { Scan(); });
//
// A program lists its periodic jobs in one table of its own, so that a test can walk them all.

#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"

namespace velmor {

struct PeriodicJob {
  // Says which job a skipped firing was of, in the program's log.
  std::string_view name;
  // How often it runs: for a job that takes its period from a setting, the one it runs at unless
  // set otherwise. Ignored by a scheduled job, whose schedule says when it runs.
  Duration period{};

  // The same job, running every `other`.
  PeriodicJob Every(Duration other) const { return {name, other}; }
};

// The jobs that one program runs; names are unique within it.
using PeriodicJobTable = std::span<const PeriodicJob* const>;

// Told the name of a job whose firing was skipped because its last run was still going.
using SkippedRunNotice = std::function<void(std::string_view job_name)>;

// Where the skipped firings of RunEvery, and of schedulers without a notice of their own, are told:
// a program sets its log here as it starts, and until then they go to the standard error. May be
// called from any thread; `notice` is called from the job's.
void SetSkippedRunNotice(SkippedRunNotice notice);
void TellSkippedRun(std::string_view job_name);

// The rule for one job: which of its firings start a run, and which skipped one is told. Holds no
// lock: its owner guards it.
class SingleRun {
 public:
  enum class Firing {
    kStart,        // No run is going: this one starts, and Finished() must follow.
    kSkipAndTell,  // The first firing skipped while this run goes.
    kSkip,         // Skipped, and told already.
  };

  Firing Fire();
  void Finished();
  bool Running() const { return running_; }

 private:
  bool running_ = false;
  bool skip_told_ = false;
};

// Calls `work` after each period of `job`, until the context ends. The beat does not drift with
// the time that the work takes; the beats that a run overruns start nothing, and the first of them
// is told. Returns when the context has ended.
void RunEvery(const Context& context, Clock& clock, const PeriodicJob& job,
              const std::function<void()>& work);

}  // namespace velmor
