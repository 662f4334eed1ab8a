#include "base/catch_up.h"

namespace velmor {

void CatchUp::Run(const std::function<void()>& job) {
  const uint64_t number = ++asked_;
  const std::lock_guard lock(running_);
  if (served_ >= number) return;
  // Whoever has a number up to this one asked before the job began.
  const uint64_t serves = asked_.load();
  job();
  ++runs_;
  served_ = serves;
}

}  // namespace velmor
