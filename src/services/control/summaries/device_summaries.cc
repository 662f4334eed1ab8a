#include "services/control/summaries/device_summaries.h"

#include <algorithm>
#include <iterator>

#include "base/task.h"
#include "platform/log/log.h"

namespace velmor::control {
namespace {

List DevicesOf(const Context& context, const ServiceClient& manager) {
  const Result<http::Reply> reply = manager.Send(context, {.path = "/summary/devices"});
  if (!reply) {
    log::Warn("Failed to get devices summary :{}", reply.error());
  } else if (!reply->IsSuccess()) {
    log::Error("Fail to get devices summary. host:{}:{}. status:{}", manager.Host(), manager.Port(),
               reply->StatusText());
  } else if (reply->status == http::kOk) {
    if (Result<List> devices = json::Decode<List>(reply->body)) return std::move(*devices);
    log::Error("Fail to Unmarshal devices summary. host:{}", manager.Host());
  }
  return {};
}

}  // namespace

List DeviceSummaries::GetDevices(const Context& context) {
  const std::lock_guard lock(mutex_);
  std::vector<List> devices_of_each(managers_.size());
  ForEachAtOnce(context, managers_.size(), [&](const Context& asking, size_t index) {
    devices_of_each[index] = DevicesOf(asking, managers_[index]);
  });
  List devices;
  for (List& own : devices_of_each) std::ranges::move(own, std::back_inserter(devices));
  return devices;
}

}  // namespace velmor::control
