// The service's own hub among the coordinator's managed hubs: the record without owner whose hub
// ID is that of this machine's control manager. It is made on first need, brought up to date when
// the host name, the ACME domain, the stored data or the hub ID may have changed, and every minute
// it takes the status that the local control manager reports.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "services/admin/cloud/cloud_account.h"
#include "services/admin/federation/node_registration.h"
#include "services/admin/hubs/managed_hubs.h"
#include "services/admin/managers/control_manager.h"
#include "services/admin/store/settings_record.h"

namespace velmor::admin {

// What the local hub record touches. All of it outlives the record's operations.
struct LocalHub {
  ManagedHubs& hubs;
  SettingsRecord& record;
  NodeLink& link;
  CloudAccountClient& cloud;
  // The HTTPS port of this service, which its own control manager reports to on a main
  // coordinator.
  uint16_t https_port = 443;

  // Creates or refreshes the record, found by `old_hub_id` when one is given (after a restore
  // that changed the hub ID), else by the hub ID of "wcm.config". A run that changes nothing
  // writes and sends nothing. A refused creation fails with the refusal's message.
  Status UpdateLocalManagedHub(const Context& context, std::string_view old_hub_id = {});

  // Stores the status that the local control manager reports, with the time now; nothing on a main
  // coordinator, while the store is closed, or without the record. Failures are logged.
  void UpdateLocalLoomixStatus(const Context& context, const ControlManagerClient& control);

  // Carries out a change of the coordinator role: entering "main" gives the hub account a new
  // password and links the local control manager to this service; leaving it clears the link.
  // Failures are logged.
  void AdjustMnaagedHubBy(const Context& context, std::string_view former_role,
                          std::string_view role);

  // The host under which this service's own control manager reaches it.
  std::string OwnHost() const;
};

}  // namespace velmor::admin
