// The routes that reach the device managers through the control manager. After those that change
// devices or bindings the identifier map is refreshed. Everything that is handed in must outlive
// the router.

#pragma once

#include "net/http/router.h"
#include "services/control/bindings/ivar_client.h"
#include "services/control/bindings/mqtt_client.h"
#include "services/control/idmap/identifier_map.h"

namespace velmor::control {

// "/zigbee" and "/serial".
void AddSerialPortRoutes(const http::Router& api, const ServiceClient& manager,
                         IdentifierMap& names);

// "/bles".
void AddBluetoothRoutes(const http::Router& api, const ServiceClient& manager,
                        IdentifierMap& names);

// "/cameras", "/cameraEntries" and "/tpus".
void AddCameraRoutes(const http::Router& api, const ServiceClient& manager, IdentifierMap& names);

// "/messaging/bind", "/mqtt" and "/webhook".
void AddMqttRoutes(const http::Router& api, MqttClient& client, IdentifierMap& names);

// "/ivar" and "/ipro".
void AddVideoAnalyticsRoutes(const http::Router& api, IvarClient& client, IdentifierMap& names);

}  // namespace velmor::control
