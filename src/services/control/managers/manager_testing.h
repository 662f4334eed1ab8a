// A stand-in for another manager. Name `services_control_managers_testing` in TEST_DEPS to use it.

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/control/managers/service_client.h"

namespace velmor::control {

// An HTTPS server that clients trust while a TestInstallation lives.
class FakeManager {
 public:
  FakeManager();

  // Sets the reply to `request`, such as "GET /virtuals". Any other is answered 404.
  void On(const std::string& request, std::string body, int status = http::kOk);

  // Answers every request only after `delay`, as a manager that is slow to answer.
  void Delay(Duration delay);

  // Those since the last call, each as its method, its target and, if it has one, its body.
  std::vector<std::string> TakeRequests();

  ManagerConfig Config() const { return {.host = "127.0.0.1", .https_port = server_.Port()}; }
  ServiceClient Client() const { return ServiceClient(Config()); }

 private:
  Result<http::Response> Answer(http::Request& request);

  std::mutex mutex_;
  std::map<std::string, http::Response> replies_;
  std::vector<std::string> requests_;
  Duration delay_{};
  http::TestServer server_;
};

}  // namespace velmor::control
