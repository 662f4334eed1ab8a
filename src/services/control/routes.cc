#include "services/control/routes.h"

#include "net/http/cors.h"
#include "net/http/router.h"
#include "services/control/blobs/routes.h"
#include "services/control/groups/routes.h"
#include "services/control/layout/routes.h"
#include "services/control/replies/replies.h"
#include "services/control/subscriptions/routes.h"

namespace velmor::control {
namespace {

// Lets a user interface that is being developed on the user's own machine call the hub.
http::CorsPolicy DevelopmentOrigins() {
  return {.origins = {"http://localhost:3000", "https://localhost:3000"},
          .methods = {"OPTIONS", "HEAD", "GET", "POST", "PUT", "PATCH", "DELETE"},
          .headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With",
                      "User-Agent", "Access-Control-Allow-Origin", "Cache-Control", "Host",
                      "Accept-Encoding", "Connection", "Content-Length"},
          .allow_credentials = true};
}

// The first route that matches a request serves it.
void AddPublicRoutes(const http::Router& api, App& app) {
  AddSubscriptionRoutes(api, app.subscriptions);
  AddAreaRoutes(api, app.layout, app.bindings, nullptr);
  AddLayerRoutes(api, app.layout, app.bindings, nullptr);
  AddBindingRoutes(api, app.layout, app.bindings);
  AddGroupRoutes(api, app.groups);
  AddBlobRoutes(api, app.blobs);
  AddDataKindRoutes(api, app.data_kinds);
}

void AddInternalRoutes(const http::Router& internal, App& app) {
  AddAuthRoutes(internal, app.external_auth);
}

}  // namespace

http::Handler Routes(App& app) {
  http::Router router;
  router.Use(PlainErrors());
  AddPublicRoutes(router.Group("/api"), app);
  AddInternalRoutes(router.Group("/internal"), app);
  return http::Wrap(http::Cors(DevelopmentOrigins()), router);
}

}  // namespace velmor::control
