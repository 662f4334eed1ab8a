// Runs jq programs. libjq cannot be interrupted, and some programs make it abort or loop, so it
// lives in child processes of the program `jq_runner`, which is installed beside the daemons. A
// program that goes wrong costs its own process and nothing else.

#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/process.h"
#include "base/processor_bound.h"
#include "value/value.h"

namespace velmor::jq {

// Any number of threads may use a pool at once: each call has a runner to itself, and a few runners
// are kept for later calls, with the programs that they have compiled.
class Pool {
 public:
  // A program may run for `longest_run` at most: one that loops, for some data or for all, would
  // otherwise keep its runner spinning, and its caller waiting, for as long as the caller's context
  // lasts, which for a trigger's condition is the daemon's life.
  explicit Pool(Duration longest_run = kLongestRun) : longest_run_(longest_run) {}

  static constexpr Duration kLongestRun = kRequestProcessorBound;

  // All results of `query` over `data`, with `variables` bound to $a, $b and so on. Numbers come
  // back as doubles; times, decimals and bytes go in as texts. The runner is killed when the
  // context ends.
  Result<List> All(const Context& context, const std::string& query, const Value& data,
                   std::span<const Value> variables = {});

  // As All(), but stops at the first result. Null when there is none.
  Result<Value> First(const Context& context, const std::string& query, const Value& data,
                      std::span<const Value> variables = {});

 private:
  Result<List> Run(const Context& context, const std::string& query, const Value& data,
                   std::span<const Value> variables, bool all);

  // Gives the runner that has taken the request.
  Result<std::unique_ptr<Process>> Send(const Context& context, std::string_view request);

  std::unique_ptr<Process> TakeIdle();
  void KeepIdle(std::unique_ptr<Process> runner);

  const Duration longest_run_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Process>> idle_;
};

}  // namespace velmor::jq
