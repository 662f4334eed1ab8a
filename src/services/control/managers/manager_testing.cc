/*
 * Answers HTTPS requests from a table keyed by method and target, and records them for the test.
 * One mutex guards the table, the record and the delay, so a test may change them while the server
 * runs.
 */
#include "services/control/managers/manager_testing.h"

#include <utility>

namespace velmor::control {

// The server is the last member, so it starts after the state that Answer uses and ends before it.
FakeManager::FakeManager()
    : server_([this](http::Request& request) { return Answer(request); }, http::TestServer::kTls) {}

void FakeManager::On(const std::string& request, std::string body, int status) {
  const std::lock_guard lock(mutex_);
  replies_[request] = http::TextResponse(std::move(body), status);
}

void FakeManager::Delay(Duration delay) {
  const std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<std::string> FakeManager::TakeRequests() {
  const std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

Result<http::Response> FakeManager::Answer(http::Request& request) {
  const std::string line = request.method + " " + request.Target();
  const std::string body = TRY(request.ReadBody());

  Duration delay;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(body.empty() ? line : line + " " + body);
    delay = delay_;
  }
  if (delay > Duration::zero())
    request.GetContext().Sleep(delay).Ignore();  // Or until the client leaves.
  // The lock is not held during the delay, and a reply set meanwhile still counts.
  const std::lock_guard lock(mutex_);
  const auto reply = replies_.find(line);
  return reply == replies_.end() ? http::NotFoundResponse() : reply->second;
}

}  // namespace velmor::control
