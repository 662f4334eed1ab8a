#include "automation/triggers/requests/transport_testing.h"

#include <algorithm>

namespace velmor::triggers {

Transport RecordedActions::GetTransport() {
  return EachOnItsOwnThread([this](const Context& context, const EncodedRequest& request) {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    return context.Wait(lock, released_, [&] { return request.action != held_; });
  });
}

void RecordedActions::Hold(std::string action) {
  const std::lock_guard lock(mutex_);
  held_ = std::move(action);
  released_.notify_all();
}

std::vector<EncodedRequest> RecordedActions::Requests() const {
  const std::lock_guard lock(mutex_);
  std::vector<EncodedRequest> sorted = requests_;
  std::ranges::sort(sorted, {}, &EncodedRequest::number);
  return sorted;
}

}  // namespace velmor::triggers
