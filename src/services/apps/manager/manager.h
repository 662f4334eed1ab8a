// The service manager: it owns the user-service server, on which LAN clients reach the services
// that users define, the reading query and the temporary URLs. It loads the service and token
// files into a router, checks bearer tokens, and gives every request an identifier that begins its
// log lines.

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/catch_up.h"
#include "net/http/server.h"
#include "platform/installation/identifier_map.h"
#include "platform/log/log.h"
#include "services/apps/action_call/action_call.h"
#include "services/apps/records/record_folder.h"
#include "services/apps/router/service_router.h"
#include "services/apps/temporary_urls/temporary_urls.h"

namespace velmor::apps {

struct ManagerSettings {
  // The host name under which clients reach the user-service server. With it and a certificate,
  // the server speaks TLS; without it the service URL names this host's outbound address.
  std::string service_name;
  std::string service_port;
  std::string service_certificate_file;
  std::string service_key_file;

  std::string service_folder;
  std::string token_folder;
  ActionManagerAddress action_manager;
  std::string store_file;
  std::string id_map_file;
  int64_t max_body_size = 1 << 20;
};

// All methods may be called from any thread.
class Manager {
 public:
  // Makes the folders, starts the user-service server and loads the files. Fails when a folder
  // cannot be made; a server that cannot listen is logged, and the manager goes on without it.
  static Result<std::unique_ptr<Manager>> Start(const log::Logger& logger,
                                                ManagerSettings settings);

  // Only Start() can make one.
  class Key {
    friend class Manager;
    Key() = default;
  };
  Manager(Key key, const log::Logger& logger, ManagerSettings settings);
  ~Manager();

  // The identifier map, the tokens and the services, in that order. Failures are logged. Each
  // returns once a reading of its files that began after the call has been put in.
  void Reload();
  void ReloadServices();
  void ReloadTokens();

  // "http://host:port/" or "https://...": the base of the URLs that clients are given.
  const std::string& ServiceUrl() const { return service_url_; }

  const RecordFolder& Services() const { return services_; }
  const RecordFolder& Tokens() const { return tokens_; }
  TemporaryUrls& GetTemporaryUrls() { return temporary_urls_; }

  // The routes of the user-service server as they stand: its own and the services'.
  std::vector<http::RouteEntry> UserRoutes() const;

  // Stops the user-service server once the requests under way have been answered. Later calls
  // do nothing.
  void Stop();

 private:
  class Handlers;

  Status Listen();
  void ReloadIdMap();
  void ReadIdMap();
  void ReadTokens();
  void ReadServices();
  Result<http::Response> Serve(http::Request& request);
  std::string TakeRequestId();
  bool IsAuthorized(http::Request& request) const;

  log::Logger logger_;
  ManagerSettings settings_;
  RecordFolder services_;
  RecordFolder tokens_;
  ActionCaller action_caller_;
  std::string service_url_;
  TemporaryUrls temporary_urls_;

  // Each reload reads its files and swaps in what it read in one run, so that one that read before
  // a change made meanwhile cannot take the place of one that read after it; and one run serves the
  // reloads of every change made before it began, since each reads the whole folder.
  CatchUp id_map_reloads_;
  CatchUp token_reloads_;
  CatchUp service_reloads_;

  mutable std::shared_mutex mutex_;  // Guards what follows.
  std::shared_ptr<const ServiceRouter> router_;
  std::shared_ptr<const std::vector<std::string>> accepted_tokens_;
  installation::IdentifierMap id_map_;

  // The identifiers of the requests under way, spread by their first digit over locks of their
  // own: every request takes one and gives it back, and the requests of many connections would
  // otherwise wait for one another, and stall the readers of the router and the tokens.
  struct RequestIds {
    std::mutex mutex;  // Guards what follows.
    std::set<std::string, std::less<>> taken;
  };
  RequestIds& RequestIdsOf(std::string_view id);
  std::array<RequestIds, 16> request_ids_;

  std::once_flag stopped_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace velmor::apps
