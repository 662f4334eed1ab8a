#include "services/control/summaries/device_summaries.h"

#include <algorithm>
#include <iterator>
#include <numeric>

#include "base/task.h"
#include "platform/log/log.h"

namespace velmor::control {
namespace {

// How often a caller who waits for another's asking sees whether it has left.
constexpr Duration kWaitingPoll = 100ms;

List DevicesOf(const Context& context, const ServiceClient& manager, size_t& cost) {
  const Result<http::Reply> reply = manager.Send(context, {.path = "/summary/devices"});
  if (!reply) {
    log::Warn("Failed to get devices summary :{}", reply.error());
  } else if (!reply->IsSuccess()) {
    log::Error("Fail to get devices summary. host:{}:{}. status:{}", manager.Host(), manager.Port(),
               reply->StatusText());
  } else if (reply->status == http::kOk) {
    Result<List> devices = json::Decode<List>(
        reply->body, {.max_cost = DeviceSummaries::kMaxSummaryCost, .kept_cost = &cost});
    if (devices) return std::move(*devices);
    cost = 0;
    log::Error("Fail to Unmarshal devices summary. host:{}", manager.Host());
  }
  return {};
}

}  // namespace

List DeviceSummaries::GetDevices(const Context& context, size_t* cost) {
  std::unique_lock lock(mutex_);
  if (!next_) next_ = std::make_shared<Round>();
  const std::shared_ptr<Round> round = next_;
  while (!round->done) {
    if (context.Done()) return {};
    if (asking_) {
      asked_.wait_for(lock, kWaitingPoll);
      continue;
    }
    // Nobody asks, so this round has not been asked for: this caller asks for all who joined it.
    asking_ = true;
    if (next_ == round) next_ = nullptr;
    lock.unlock();
    size_t devices_cost = 0;
    List devices = AskManagers(context, devices_cost);
    lock.lock();
    asking_ = false;
    asked_.notify_all();
    // A list cut short as this caller left is only its own: another of the round asks again.
    if (context.Done()) {
      if (cost != nullptr) *cost += devices_cost;
      return devices;
    }
    round->devices = std::move(devices);
    round->cost = devices_cost;
    round->done = true;
  }
  if (cost != nullptr) *cost += round->cost;
  return round->devices;
}

List DeviceSummaries::AskManagers(const Context& context, size_t& cost) const {
  std::vector<List> devices_of_each(managers_.size());
  std::vector<size_t> cost_of_each(managers_.size());
  ForEachAtOnce(context, managers_.size(), [&](const Context& asking, size_t index) {
    devices_of_each[index] = DevicesOf(asking, managers_[index], cost_of_each[index]);
  });
  List devices;
  devices.reserve(std::transform_reduce(devices_of_each.begin(), devices_of_each.end(), size_t{0},
                                        std::plus(), [](const List& own) { return own.size(); }));
  for (List& own : devices_of_each) std::ranges::move(own, std::back_inserter(devices));
  cost = std::reduce(cost_of_each.begin(), cost_of_each.end(), size_t{0});
  return devices;
}

}  // namespace velmor::control
