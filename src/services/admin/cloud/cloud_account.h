// The client of the maker's cloud account service. The service keeps one account there, through
// which the organisation's owner signs in, inference models are listed and fetched, hosted
// coordinator servers are made and the hub's host name is told. Its production and development
// addresses are settings of the installation (VELMOR_COM_URL and VELMOR_COM_DEV_URL); without them
// no call can succeed. A login goes to the service that its own flag chooses, and the calls after
// it to that of the account kept, which only a successful login or the start-up sets and a logout
// clears; a staging installation uses the development service for all.
//
// Calls but the login and the logout send nothing and give an empty result while no account is
// kept. Those that take `retry` log in again once with the kept account when the service answers
// that nobody is logged in, and repeat themselves; callers pass true.

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file_change.h"
#include "base/semaphore.h"
#include "base/time.h"
#include "net/http/client/client.h"
#include "services/admin/federation/main_coordinator.h"
#include "value/value.h"

namespace velmor::admin {

// A time-out on the way to the service. The error's text is the address and " is unreachable".
inline constexpr ErrorKind kErrVelmorComUnreachable{"cloud account service is unreachable"};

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

struct FileItem {
  std::string file_path;
  std::string file_name;
  int64_t file_size = 0;
  std::optional<Time> last_modified;
  std::optional<std::string> etag;

  static constexpr auto kFields =
      Fields(Field("filePath", &FileItem::file_path), Field("fileName", &FileItem::file_name),
             Field("fileSize", &FileItem::file_size),
             Field("lastModified", &FileItem::last_modified).OmitEmpty(),
             Field("etag", &FileItem::etag).OmitEmpty());
};

struct UrlItem {
  std::string url;
  static constexpr auto kFields = Fields(Field("url", &UrlItem::url));
};

struct GetModelDownloadPathRequest {
  std::string file_name;
  int64_t version = 0;  // Left out when 0.
  std::string hub_id;

  // The file name, with "." and the version after it when that is above 1.
  std::string ModelWithVersion() const;

  static constexpr auto kFields =
      Fields(Field("fileName", &GetModelDownloadPathRequest::file_name),
             Field("version", &GetModelDownloadPathRequest::version).OmitEmpty(),
             Field("hubId", &GetModelDownloadPathRequest::hub_id));
};

// The first administrator of a hosted coordinator.
struct SignUpRequest {
  std::optional<std::string> org_name;
  std::string user_name;
  std::string password;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> language;

  static constexpr auto kFields = Fields(Field("orgName", &SignUpRequest::org_name).OmitEmpty(),
                                         Field("userName", &SignUpRequest::user_name),
                                         Field("password", &SignUpRequest::password),
                                         Field("firstName", &SignUpRequest::first_name).OmitEmpty(),
                                         Field("lastName", &SignUpRequest::last_name).OmitEmpty(),
                                         Field("language", &SignUpRequest::language).OmitEmpty());
};

struct DedicatedServerResponse {
  std::string subdomain;
  std::string ip_addr;
  std::string owner_name;
  std::string org_id;
  std::string contract_no;
  bool for_evaluate = false;
  std::string status;
  std::optional<Time> established_at;

  static constexpr auto kFields =
      Fields(Field("Subdomain", &DedicatedServerResponse::subdomain),
             Field("IPAddr", &DedicatedServerResponse::ip_addr),
             Field("OwnerName", &DedicatedServerResponse::owner_name),
             Field("OrgID", &DedicatedServerResponse::org_id),
             Field("ContractNo", &DedicatedServerResponse::contract_no),
             Field("ForEvaluate", &DedicatedServerResponse::for_evaluate),
             Field("Status", &DedicatedServerResponse::status),
             Field("EstablishedAt", &DedicatedServerResponse::established_at));
};

// An answer of the service that is passed on as it came.
class KelvaneResponse {
 public:
  KelvaneResponse() = default;
  explicit KelvaneResponse(Value object) : object_(std::move(object)) {}

  bool Success() const;      // "success"; false unless a boolean.
  int64_t Code() const;      // "code", truncated; 0 when absent.
  std::string Data() const;  // "data", the message; empty when absent.
  // "code=<code>, message=<data>".
  std::string ErrorText() const;
  const Value& Object() const { return object_; }

 private:
  Value object_;
};

// All methods may be called from any thread. No lock is held while a request is under way.
class CloudAccountClient {
 public:
  // `options` say whom to trust; the proxy and the time-out are the client's own.
  explicit CloudAccountClient(CloudAccountSettings settings, http::ClientOptions options = {});

  // Logs out first, then in; the reply of code 200, whose account is kept with the session that
  // the login opened. With `unchanged_since`, a generation of the kept account that was read before
  // the caller read what it logs in with, the login keeps nothing, and fails with kErrChanged, when
  // another change of the account came in between: the newer change stays.
  Result<BasicLoginResponse> LoginVelmorCom(const Context& context,
                                            const StoredCloudAccount& account,
                                            std::optional<uint64_t> unchanged_since = {});
  // A number that every change of the kept account makes anew: a login, a logout, Remember().
  uint64_t AccountGeneration();
  // Whether the service takes the account: a login of its own, which keeps neither the account nor
  // its session, so that the kept account and the calls made under it stay as they are.
  Result<BasicLoginResponse> CheckVelmorCom(const Context& context,
                                            const StoredCloudAccount& account);
  // One change of the account at a time: whoever logs in to set it, stores it and keeps it, or
  // forgets it, holds this throughout, so that the account kept is the one stored last.
  Result<Semaphore::Permit> HoldAccountChange(const Context& context) {
    return account_changes_.Acquire(context);
  }
  // Forgets the kept account and logs out; failures are passed over.
  void LogoutVelmorCom(const Context& context);
  // The account of the organisation at start-up, kept without a login.
  void Remember(StoredCloudAccount account);

  Result<std::vector<std::string>> ListVelmorComModels(const Context& context,
                                                       std::string_view hub_id, bool retry);
  Result<std::vector<FileItem>> ListVelmorComModelWithInfos(const Context& context,
                                                            std::string_view hub_id, bool retry);
  Result<std::vector<UrlItem>> GetVelmorComModelItem(const Context& context,
                                                     const GetModelDownloadPathRequest& request,
                                                     bool retry);
  // The reply's "response" object. A contract number is needed by the service, not here.
  Result<KelvaneResponse> DedicatedServerAvailable(const Context& context, bool retry,
                                                   std::string_view contract_no);
  Result<std::vector<DedicatedServerResponse>> DedicatedServerCreate(
      const Context& context, bool retry, std::string_view contract_no, std::string_view subdomain,
      const SignUpRequest& administrator);
  Status UpdateHostnameInWC(const Context& context, bool retry, std::string_view hub_id,
                            std::string_view host_name);

  // Lets the clients go, with the session: the next call follows the proxy settings then in
  // force, and logs in again.
  void DropClients();

  // The base address in use now: that of the account kept.
  std::string BaseAddress();

 private:
  struct Clients {
    http::Client session;  // Keeps the service's session cookie.
    http::Client plain;    // For the logout: no cookies.
  };
  struct Call;
  struct Reply;
  // What a call puts after its operation's name when the HTTP status, or the reply's code, is not
  // 200.
  enum class Detail { kNone, kStatusText, kStatusNumber, kCode, kMessage };

  static Call Post(std::string operation, std::string body, Detail on_status,
                   Detail on_code = Detail::kCode);
  bool HasAccount();
  std::string SelectVelmorComHost(bool development) const;
  Clients GetClients();
  StoredCloudAccount Stored();
  Status AutoLogin(const Context& context);
  // A check logs in through the client without cookies and keeps nothing. A login again with the
  // kept account keeps it only while no other change of it has come since `kept_at`. A login that
  // keeps its account logs in through a session of its own, which replaces the shared one only
  // when the account is kept: the cookie that a login overtaken by another change brings home
  // never reaches the calls made for the newer account. `kept` tells whether it was kept.
  enum class Keep { kAlways, kIfUnchanged, kNever };
  Result<BasicLoginResponse> Login(const Context& context, const StoredCloudAccount& account,
                                   Keep keep, uint64_t kept_at = 0, bool* kept = nullptr);
  http::ClientOptions SessionOptions() const;
  Result<Reply> VelmorComSendRequest(const Context& context, const Call& call, bool retry);
  Error VelmorComError(std::string_view base, std::string_view operation, const Error& cause);

  CloudAccountSettings settings_;
  http::ClientOptions options_;
  std::mutex mutex_;
  std::optional<Clients> clients_;
  StoredCloudAccount stored_;
  uint64_t changes_ = 0;  // Of the kept account.
  Semaphore account_changes_;
};

}  // namespace velmor::admin
