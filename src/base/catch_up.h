// Runs a job that takes in the present state of something, such as a reread of a folder that
// changes, for callers that each need a run that began after they asked. Runs go one at a time, and
// one run serves every caller that asked before it began: many callers at once cost two runs, not
// one each, and none is answered with a run that read before it asked.

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velmor {

// Any thread may use it.
class CatchUp {
 public:
  // Returns once `job`, or another caller's, has run from beginning to end after this call began.
  void Run(const std::function<void()>& job);

  // The runs so far.
  uint64_t Runs() const { return runs_.load(); }

 private:
  std::mutex running_;
  std::atomic<uint64_t> asked_ = 0;
  uint64_t served_ = 0;  // Every caller of this number or below has had its run. Under `running_`.
  std::atomic<uint64_t> runs_ = 0;
};

}  // namespace velmor
