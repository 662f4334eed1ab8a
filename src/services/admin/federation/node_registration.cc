#include "services/admin/federation/node_registration.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/interfaces.h"
#include "net/stream.h"
#include "net/url.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/keys.h"
#include "services/admin/host/host_name.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/http_client_factory.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The probe of the route to a coordinator may not hold up the start or a request.
constexpr Duration kProbeDialLimit = std::chrono::seconds(3);

// The token first, then the node as RegisterNodeRequest describes it.
struct RegisterNodeBody {
  std::string access_token;
  std::string name;
  std::string hub_id;
  std::string host;
  std::string hub_password;
  std::string loomix_version;

  RegisterNodeBody(std::string token, const RegisterNodeRequest& node)
      : access_token(std::move(token)),
        name(node.name),
        hub_id(node.hub_id),
        host(node.host),
        hub_password(node.hub_password),
        loomix_version(node.loomix_version) {}

  static constexpr auto kFields = Fields(
      Field("accessToken", &RegisterNodeBody::access_token), Field("name", &RegisterNodeBody::name),
      Field("vssId", &RegisterNodeBody::hub_id), Field("host", &RegisterNodeBody::host),
      Field("hubAccountPassword", &RegisterNodeBody::hub_password),
      Field("LoomixVersion", &RegisterNodeBody::loomix_version));
};

struct UnregisterNodeBody {
  std::string access_token;
  std::string hub_id;
  static constexpr auto kFields = Fields(Field("accessToken", &UnregisterNodeBody::access_token),
                                         Field("hubId", &UnregisterNodeBody::hub_id));
};

struct UpdateTrustedServerBody {
  std::string access_token;
  std::string hub_id;
  std::string name;
  std::string host;
  std::string ipv4_addr;
  static constexpr auto kFields = Fields(
      Field("accessToken", &UpdateTrustedServerBody::access_token),
      Field("vssId", &UpdateTrustedServerBody::hub_id),
      Field("name", &UpdateTrustedServerBody::name), Field("host", &UpdateTrustedServerBody::host),
      Field("ipv4Addr", &UpdateTrustedServerBody::ipv4_addr));
};

Result<std::string> NodeToken(std::string_view text) {
  return coordinator::GenerateOneTimeToken(TRY(installation::NodeSubject()) + std::string(text));
}

// The coordinator's certificate may also be under the platform certificate.
Result<http::Client> CoordinatorClient() {
  return GetHTTPClient({.trust_platform_cert = true, .with_proxy = true});
}

// `path` below the stored URL of the coordinator, with one "/" between them.
Result<std::string> Below(std::string_view coordinator_url, std::string_view path) {
  net::Url url = TRY(net::Url::Parse(coordinator_url));
  url.SetPath(fmt::format("{}/{}", TrimSuffix(url.Path(), "/"), TrimPrefix(path, "/")));
  return url.ToString();
}

Result<http::Reply> PostJson(const Context& context, const http::Client& client,
                             const std::string& url, std::string body) {
  return client.Fetch(context, {.method = "POST",
                                .url = url,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = std::move(body)});
}

// A refusal's text: its status, a blank and its body.
std::string RefusalText(const http::Reply& reply) {
  return fmt::format("{} {}", reply.status, reply.body);
}

bool Succeeded(const http::Reply& reply) {
  return reply.status == http::kOk || reply.status == http::kNotFound;
}

}  // namespace

void RestartControlManager(const Context& context, const NodeLink& link) {
  if (!link.restart_control_manager) return;
  if (const HostCommandResult restarted = link.restart_control_manager(context);
      !restarted.status) {
    ServiceLog()->Println({"fail to restart ControlManager, ", restarted.status.error().Text()});
    if (!restarted.output.empty()) ServiceLog()->Print(restarted.output);
  }
}

bool IsPrivateIP(const net::IpAddress& address) {
  if (!address.IsV4()) return false;
  const auto& bytes = address.GetBytes();
  const uint8_t first = bytes[12];
  const uint8_t second = bytes[13];
  return first == 10 || (first == 172 && (second & 0xf0) == 16) || (first == 192 && second == 168);
}

Error CoordinatorError(std::string_view operation, std::string_view detail) {
  if (detail.empty()) return Errorf("coordinator {} error", operation);
  return Errorf("coordinator {} error, {}", operation, detail);
}

bool RegisterNodeRequest::SetIPAddrFor(const Context& context, std::string_view coordinator_host) {
  const CancelableContext limited = context.WithTimeout(kProbeDialLimit);
  const std::string address = fmt::format("{}:443", coordinator_host);
  const Result<std::unique_ptr<net::Stream>> dialled =
      [&]() -> Result<std::unique_ptr<net::Stream>> {
    for (const net::Endpoint& endpoint : TRY(net::Resolve(limited, address))) {
      if (endpoint.ip.IsV4()) {
        return net::Dial(limited, endpoint.ToString(), {.connect_timeout = kProbeDialLimit});
      }
    }
    return Errorf("dial tcp4 {}: no suitable address found", address);
  }();
  if (!dialled) {
    ServiceLog()->Println({"SetIPAddrFor failed, ", dialled.error().Text()});
    return false;
  }
  const std::optional<net::Endpoint> local = (*dialled)->LocalEndpoint();
  (*dialled)->Close();
  if (!local) {
    ServiceLog()->Print("SetIPAddrFor failed, TCPAddr not found");
    return false;
  }
  host = local->ip.ToString();
  return true;
}

bool RegisterNodeRequest::SetLocalIP() {
  const Result<std::vector<net::InterfaceAddress>> addresses = net::ListInterfaceAddresses();
  if (!addresses) {
    ServiceLog()->Println({"SetLocalIP failed, ", addresses.error().Text()});
    return false;
  }
  for (const net::InterfaceAddress& address : *addresses) {
    if (IsPrivateIP(address.ip)) {
      host = address.ip.ToString();
      return true;
    }
  }
  ServiceLog()->Print("SetLocalIP failed, no IP found");
  return false;
}

Status RegisterNodeRequest::Initialize(std::string_view password) {
  if (name.empty()) name = TRY(GetHostname());
  settings = TRY(WCMConf::Load());
  if (settings->HubID().empty()) return Error("missing ServerID (HubID)");
  hub_id = settings->HubID();
  if (host.empty()) {
    const size_t slash = name.rfind('/');
    const std::string_view last =
        std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
    host = last.find('.') != std::string_view::npos ? name : name + ".local";
  }
  hub_password = password;
  return {};
}

Status RegisterNodeRequest::SaveAndReflect(const Context& context, NodeLink& link,
                                           std::string_view coordinator_host) {
  TRY(SaveLink(link, coordinator_host));
  RestartControlManager(context, link);
  return {};
}

Status RegisterNodeRequest::SaveLink(NodeLink& link, std::string_view coordinator_host) {
  if (!settings) settings = TRY(WCMConf::Load());
  if (coordinator_host.empty()) {
    TRY(settings->ClearRegisteredCoordinator(link.modes, link.external_auth));
  } else {
    TRY(settings->UpdateRegisteredCoordinator(coordinator_host, hub_password, link.modes,
                                              link.external_auth));
  }
  return {};
}

Status RegisterNode(const Context& context, NodeLink& link, std::string_view coordinator_host,
                    std::string_view hub_password) {
  RegisterNodeRequest node;
  node.SetIPAddrFor(context, coordinator_host);
  TRY(node.Initialize(hub_password));
  const std::string operation = "/api/registerNode";
  const auto fail = [&operation](const Error& error) {
    return CoordinatorError(operation, error.Text());
  };
  const Result<std::string> token = NodeToken(node.name);
  if (!token) return fail(token.error());
  const Result<std::string> body = json::Encode(RegisterNodeBody{*token, node});
  if (!body) return fail(body.error());
  const Result<http::Client> client = CoordinatorClient();
  if (!client) return fail(client.error());
  const Result<http::Reply> reply =
      PostJson(context, *client, fmt::format("https://{}{}", coordinator_host, operation), *body);
  if (!reply) return fail(reply.error());
  if (reply->status != http::kOk) return CoordinatorError(operation, RefusalText(*reply));
  return node.SaveAndReflect(context, link, coordinator_host);
}

std::pair<Status, Status> UnregisterNode(const Context& context, NodeLink& link) {
  Result<WCMConf> settings = WCMConf::Load();
  if (!settings) return {settings.error(), {}};
  if (settings->MainCoordinator().empty()) return {};
  const std::string operation = "/api/unregisterNode";
  const Result<std::string> token = NodeToken(settings->HubID());
  if (!token) return {token.error(), {}};
  const Result<std::string> body = json::Encode(UnregisterNodeBody{*token, settings->HubID()});
  if (!body) return {body.error(), {}};
  const Result<std::string> url = Below(settings->MainCoordinator(), operation);
  if (!url) return {url.error(), {}};
  const Result<http::Client> client = CoordinatorClient();
  if (!client) return {client.error(), {}};

  Status refused;
  if (const Result<http::Reply> reply = PostJson(context, *client, *url, *body); !reply) {
    refused = reply.error();
  } else if (!Succeeded(*reply)) {
    refused = CoordinatorError(operation, RefusalText(*reply));
  }
  // The hub leaves even a coordinator that is gone or refuses.
  if (Status cleared = settings->ClearRegisteredCoordinator(link.modes, link.external_auth);
      !cleared) {
    return {std::move(cleared), std::move(refused)};
  }
  RestartControlManager(context, link);
  return {{}, std::move(refused)};
}

Status UpdateManagedNodeNameAddr(const Context& context, std::string_view name,
                                 std::string_view address) {
  const WCMConf settings = TRY(WCMConf::Load());
  if (settings.MainCoordinator().empty()) return {};
  const std::string operation = "/api/updateTrustedServer";
  const std::string body =
      TRY(json::Encode(UpdateTrustedServerBody{.access_token = TRY(NodeToken(settings.HubID())),
                                               .hub_id = settings.HubID(),
                                               .name = std::string(name),
                                               .host = std::string(address),
                                               .ipv4_addr = std::string(address)}));
  const http::Client client = TRY(CoordinatorClient());
  const http::Reply reply =
      TRY(PostJson(context, client, TRY(Below(settings.MainCoordinator(), operation)), body));
  if (!Succeeded(reply)) return CoordinatorError(operation, RefusalText(reply));
  return {};
}

Status SensorPushInsertUpsert(const Context& context, const coordinator::Client& client,
                              const readings::StoreReader& store, bool upsert,
                              const readings::Selection& rows) {
  return upsert ? client.UpsertSensorData(context, store, rows)
                : client.InsertSensorData(context, store, rows);
}

Status SensorPushUploadLabels(const Context& context, const coordinator::Client& client,
                              std::string_view layout_map_file) {
  // The push wrote the document, but in the action manager's folder, which its actions write too.
  const std::string content =
      TRY(ReadSharedFile(FolderName(layout_map_file), BaseName(layout_map_file), kAnyFileSize));
  Value labels = TRY(json::Parse(content));
  if (!labels.IsObject()) return Errorf("{} does not hold an object", layout_map_file);
  labels.Set("HubId", Value(client.HubId()));
  return client.UpsertSensorLabels(context, labels);
}

}  // namespace velmor::admin
