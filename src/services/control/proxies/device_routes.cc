/*
 * Offers the interfaces of the Zigbee, serial, Bluetooth and camera managers under the control
 * manager's own API by forwarding requests to them. Each function makes one forwarding handler,
 * with the path rewrites its manager needs, and shares it among its routes. GET routes go through
 * the plain group, bind requests through the bindings group, and PUT and DELETE through the
 * devices group, except below Bluetooth discovery.
 */
#include "services/control/managers/forwarding.h"
#include "services/control/proxies/proxy_routes.h"
#include "services/control/proxies/routes.h"

namespace velmor::control {

void AddSerialPortRoutes(const http::Router& api, const ServiceClient& manager,
                         IdentifierMap& names) {
  // Each pair gives the public path and the manager's: "/zigbee/bind" arrives as
  // "/zigbee/virtuals".
  const http::Handler forward = ForwardTo(
      manager, {{"/zigbee/bind", "/zigbee/virtuals"}, {"/serial/bind", "/serial/virtuals"}});

  ProxyRoutes zigbee(api.Group("/zigbee"), names);
  zigbee.plain.Get("/dongles", forward);
  zigbee.plain.Get("/dongles/{dongle}", forward);
  zigbee.plain.Post("/dongles/{dongle}/permitjoin", forward);
  zigbee.plain.Post("/dongles/{dongle}/permitjoin/{duration_or_off}", forward);
  zigbee.plain.Post("/dongles/{dongle}/reset", forward);
  zigbee.plain.Get("/dongles/{dongle}/devices", forward);
  zigbee.plain.Get("/dongles/{dongle}/devices/{device}", forward);
  // The same path as the GET above, registered apart because changing or deleting a device goes
  // through another group than reading it.
  zigbee.devices.Add({"PUT", "DELETE"}, "/dongles/{dongle}/devices/{device}", forward);
  // A removal by POST, so it belongs with DELETE and not with the plain commands such as "reset".
  zigbee.devices.Post("/dongles/{dongle}/devices/{device}/remove", forward);
  // No GET route here has a variable right below "/zigbee", so "/bind" takes only POST.
  zigbee.bindings.Post("/bind", forward);

  ProxyRoutes serial(api.Group("/serial"), names);
  serial.plain.Get("/devices", forward);
  serial.plain.Get("/devices/{device}", forward);
  serial.devices.Add({"PUT", "DELETE"}, "/devices/{device}", forward);
  serial.bindings.Post("/bind", forward);
}

// Here and for cameras, GET ".../bind" matches the route of a device, and so lists the bindings.
void AddBluetoothRoutes(const http::Router& api, const ServiceClient& manager,
                        IdentifierMap& names) {
  const http::Handler forward = ForwardTo(manager, {{"/bles/bind", "/virtuals"}});

  ProxyRoutes routes(api.Group("/bles"), names);
  routes.plain.Get("", forward);
  routes.plain.Get("/{device}", forward);
  routes.devices.Add({"PUT", "DELETE"}, "/{device}", forward);
  // Takes any method, PUT and DELETE included, and sends them all through the plain group.
  routes.plain.Any("/discovery{rest...}", forward);
  routes.bindings.Post("/bind", forward);
}

void AddCameraRoutes(const http::Router& api, const ServiceClient& manager, IdentifierMap& names) {
  // One handler serves both camera groups, so the rewrites of both stand in one list.
  const http::Handler forward =
      ForwardTo(manager, {{"/cameras/bind", "/virtuals"}, {"/cameraEntries", "/entries"}});

  ProxyRoutes cameras(api.Group("/cameras"), names);
  cameras.plain.Add({"GET", "POST"}, "", forward);
  cameras.bindings.Post("/bind", forward);
  cameras.plain.Get("/{device}", forward);
  cameras.devices.Add({"PUT", "DELETE"}, "/{device}", forward);
  cameras.plain.Get("/{device}/snapshot", forward);
  cameras.plain.Get("/{device}/snapshotImage", forward);
  cameras.plain.Post("/{device}/picture/capture", forward);
  cameras.plain.Get("/{device}/video", forward);
  cameras.plain.Post("/{device}/video/capture", forward);
  cameras.plain.Post("/{device}/test", forward);
  cameras.plain.Post("/{device}/runTest", forward);
  cameras.plain.Post("/{device}/refresh", forward);
  cameras.plain.Post("/{device}/reset", forward);

  ProxyRoutes entries(api.Group("/cameraEntries"), names);
  entries.plain.Get("", forward);
  // Creating an entry goes through the devices group, unlike the POST for a camera above, which is
  // plain.
  entries.devices.Post("", forward);
  entries.plain.Get("/{entry_or_types}", forward);
  entries.devices.Delete("/{entry}", forward);

  // No rewrite names this path, so it is forwarded unchanged, and the group is used directly,
  // without the identifier map.
  api.Group("/tpus").Get("", forward);
}

}  // namespace velmor::control
