// A hub's membership of a main coordinator, from the hub's side: joining it as a node, telling it
// the node's new name and address, and leaving it. Each call carries a one-time token over the node
// subject, and the link itself lives in the control manager's "wcm.config", which the control
// manager reads again when its container restarts. Also the two calls through which the readings
// push hands rows and labels to the hub's coordinator.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "net/address.h"
#include "platform/coordinator/client.h"
#include "services/admin/host/host_command.h"
#include "services/admin/managers/manager_settings.h"
#include "services/admin/modes/modes.h"
#include "value/record.h"

namespace velmor::admin {

// What the link with a main coordinator changes beyond "wcm.config".
struct NodeLink {
  ServiceModes& modes;
  ExternalAuthSwitch external_auth;
  // Restarts the control manager's container; its failure is only logged.
  std::function<HostCommandResult(const Context&)> restart_control_manager;
};

// This hub as a node: what the coordinator is told, and the settings it was read from.
struct RegisterNodeRequest {
  std::string name;
  std::string hub_id;
  std::string host;
  std::string hub_password;
  std::string loomix_version;  // Not filled here: it travels empty.
  std::optional<WCMConf> settings;

  static constexpr auto kFields = Fields(
      Field("name", &RegisterNodeRequest::name), Field("vssId", &RegisterNodeRequest::hub_id),
      Field("host", &RegisterNodeRequest::host),
      Field("hubAccountPassword", &RegisterNodeRequest::hub_password),
      Field("LoomixVersion", &RegisterNodeRequest::loomix_version));

  // Sets the host to this hub's IPv4 address on the way to port 443 of `coordinator_host`, which
  // is dialled and closed at once. False, and a line in the log, when that cannot be done.
  bool SetIPAddrFor(const Context& context, std::string_view coordinator_host);
  // Sets the host to the first private IPv4 address among the hub's interfaces.
  bool SetLocalIP();
  // Fills the name (the host's name) and host (the name, with ".local" unless it has a dot in its
  // last part) when they are empty, the hub ID from "wcm.config", and the password. Fails with
  // "missing ServerID (HubID)" when the file names no hub.
  Status Initialize(std::string_view hub_password);
  // Links the hub to `host`, or unlinks it for an empty one, then restarts the control manager.
  Status SaveAndReflect(const Context& context, NodeLink& link, std::string_view host);
  // The link alone, for callers that restart the control manager themselves.
  Status SaveLink(NodeLink& link, std::string_view host);
};

// Has the control manager read "wcm.config" again; a failure is only logged.
void RestartControlManager(const Context& context, const NodeLink& link);

// Whether `address` lies in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool IsPrivateIP(const net::IpAddress& address);

// "coordinator <operation> error, <detail>", or without the detail when it is empty.
Error CoordinatorError(std::string_view operation, std::string_view detail);

// The calls to the coordinator below have no time limit of their own: a busy coordinator may take
// long to make a node's keys and hub account, and giving up meanwhile would leave it registered
// while the hub believes it is not. Callers bound them through `context`.

// Joins the main coordinator at `coordinator_host` (a name or address, perhaps with a port) as a
// node whose hub account takes `hub_password`. Success means that it took the node and that
// "wcm.config" names it; a refusal leaves the file as it was.
Status RegisterNode(const Context& context, NodeLink& link, std::string_view coordinator_host,
                    std::string_view hub_password);

// Leaves the main coordinator of "wcm.config": the local failure (reading or rewriting the file)
// first, then the coordinator's. The link is cleared whatever the coordinator answered.
std::pair<Status, Status> UnregisterNode(const Context& context, NodeLink& link);

// Tells the main coordinator of "wcm.config" the node's name and address; nothing without one.
Status UpdateManagedNodeNameAddr(const Context& context, std::string_view name,
                                 std::string_view address);

// The selected rows, inserted or upserted at the hub's coordinator.
Status SensorPushInsertUpsert(const Context& context, const coordinator::Client& client,
                              const readings::StoreReader& store, bool upsert,
                              const readings::Selection& rows);
// The layout map file, under the client's hub ID, as the coordinator's labels.
Status SensorPushUploadLabels(const Context& context, const coordinator::Client& client,
                              std::string_view layout_map_file);

}  // namespace velmor::admin
