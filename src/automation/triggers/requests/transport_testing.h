// Stands where the action manager would. Name `automation_triggers_requests_testing` in TEST_DEPS.

#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "automation/triggers/requests/transport.h"

namespace velmor::triggers {

// Must outlive the requests of its transport.
class RecordedActions {
 public:
  Transport GetTransport();

  // Requests for this action do not end until Release().
  void Hold(std::string action);
  void Release() { Hold(""); }

  // The requests so far, in the order in which they were made.
  std::vector<EncodedRequest> Requests() const;
  size_t Count() const { return Requests().size(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::string held_;
  std::vector<EncodedRequest> requests_;
};

}  // namespace velmor::triggers
