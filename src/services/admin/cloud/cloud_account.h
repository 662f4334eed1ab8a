// The client of the maker's cloud account service, through which the organisation's cloud account
// signs people in. Its production and development addresses are settings of the installation
// (VELMOR_COM_URL and VELMOR_COM_DEV_URL); without them no login can succeed. Once the development
// service has been chosen it stays chosen.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "net/http/client/client.h"
#include "services/admin/federation/main_coordinator.h"

namespace velmor::admin {

struct CloudAccountSettings {
  std::string production;
  std::string development;
  bool prefer_development = false;  // A staging service, or USE_WCDEV set.
  Duration timeout = std::chrono::seconds(60);

  static CloudAccountSettings FromEnvironment(std::string_view production_mode);
};

// The account that later automatic logins use.
struct StoredCloudAccount {
  std::string user;
  std::string password;
  std::optional<std::string> language;
  std::string version;
  bool development = false;
};

// All methods may be called from any thread.
class CloudAccountClient {
 public:
  explicit CloudAccountClient(CloudAccountSettings settings, http::ClientOptions options = {});

  // Logs out first, then in; the reply of code 200, whose account is kept.
  Result<BasicLoginResponse> Login(const Context& context, const StoredCloudAccount& account);
  // Forgets the kept account and logs out; failures are passed over.
  void Logout(const Context& context);
  // The account of the organisation at start-up, kept without a login.
  void Remember(StoredCloudAccount account);

 private:
  std::string ChooseBase(bool development);

  CloudAccountSettings settings_;
  http::Client client_;  // Keeps the service's session cookie.
  http::Client plain_;
  std::mutex mutex_;
  bool development_chosen_ = false;
  StoredCloudAccount stored_;
};

}  // namespace velmor::admin
