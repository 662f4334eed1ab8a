// The short descriptions of physical devices that every device manager serves, as one list.

#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "services/control/managers/service_client.h"
#include "value/value.h"

namespace velmor::control {

class DeviceSummaries {
 public:
  explicit DeviceSummaries(std::vector<ServiceClient> managers) : managers_(std::move(managers)) {}

  // What one manager's summary may hold once decoded: some two thousand devices, each with the
  // place of a binding or two. A longer one is logged as one that does not decode, and gives
  // nothing, so that a gathering holds a few times this in all.
  static constexpr size_t kMaxSummaryCost = size_t{4} << 20;

  // Asks the managers in order. One that gives no list costs a line in the log. Any thread may call
  // this. The managers are asked by one caller at a time, for all who came while the last asking
  // was under way, so that each caller has a list asked for after it came, and waits for about two
  // askings, however many come at once. A caller that leaves has an empty or partial list; when it
  // was the one asking, another of those who wait asks again. When `cost` is given, what the list
  // holds is added to it.
  List GetDevices(const Context& context, size_t* cost = nullptr);

 private:
  // The list of one asking, and those who wait for it.
  struct Round {
    List devices;
    size_t cost = 0;
    bool done = false;
  };

  List AskManagers(const Context& context, size_t& cost) const;

  const std::vector<ServiceClient> managers_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::shared_ptr<Round> next_;  // The round that a caller who comes now joins.
  bool asking_ = false;
};

}  // namespace velmor::control
