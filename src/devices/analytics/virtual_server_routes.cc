// The routes of virtual servers, below "/{type}/internal". Only creation looks at the type.

#include <algorithm>
#include <optional>

#include "devices/analytics/replies.h"
#include "devices/analytics/routes.h"
#include "platform/log/log.h"
#include "platform/rest/replies.h"

namespace velmor::analytics {
namespace {

// Compared exactly, capitals included, so "IVAR" is refused although "ivar" is a family.
constexpr std::string_view kFamilies[] = {kServerType, kCameraType};

// Returns the reply for the first empty field in the order of the table, or nothing when all are
// filled. A request without area and node hears only about the area. The rows refer to the strings
// of the request, and the message and the detail may differ, as for the data kind.
std::optional<http::Response> CheckRequest(const CreateRequest& request) {
  const struct {
    const std::string& value;
    std::string_view message;
    std::string_view detail;
    std::string_view log_text;
  } checks[] = {
      {request.name, "Name is nil or empty", "Name is nil or empty",
       "Create Request 'DisplayName' is nil or empty"},
      {request.area_id, "AreaId is nil or empty", "AreaId is nil or empty",
       "Create Request 'AreaId' is nil or empty"},
      {request.layer_id, "LayerId is nil or empty", "LayerId is nil or empty",
       "Create Request 'LayerId' is nil or empty"},
      {request.data_kind_id, "DataKind is nil or empty", "DataKindId is nil or empty",
       "Create Request 'DataKindId' is nil or empty"},
      {request.node_id, "NodeId is nil or empty", "NodeId is nil or empty",
       "Create Request 'NodeId' is nil or empty"},
  };
  for (const auto& check : checks) {
    if (check.value.empty()) {
      return LoggedErrorReply(http::kBadRequest, check.message, check.detail, check.log_text);
    }
  }
  return std::nullopt;
}

// Checks run from the path to the store: the type, then the decoding, then the fields, and last
// what only the store can tell. The type comes before the body is read, so "onvif" with the body
// "{}" is refused for its type and not for its missing name.
Result<http::Response> Create(VirtualServers& virtual_servers, http::Request& request) {
  const std::string& family = request.Variable("type");
  if (std::ranges::find(kFamilies, family) == std::end(kFamilies)) {
    return ErrorReply(http::kBadRequest, "Invalid Device Type.",
                      fmt::format("{} is unsupported", family));
  }
  CreateRequest body;
  if (auto refused =
          ReadRecord(request, Readable(&body),
                     {"Create Request parse error.", "Create Request unmarshal error."})) {
    return *refused;
  }
  if (auto refused = CheckRequest(body)) return *refused;
  // Whatever fails from here on is answered with 500 and the error's text as its detail, also when
  // the request is the cause, as with a node that is already bound in that area and layer.
  const Result<BoundServer> created = virtual_servers.Create(family, body);
  if (!created) {
    return LoggedErrorReply(http::kInternalServerError, "Failed to create virtual server.",
                            created.error().Text(),
                            fmt::format("Failed to create server. ERR : {}", created.error()));
  }
  return devices::Reply(*created);
}

// The body is decoded before the record is looked up, so a body that cannot be read gets the
// decoding error even for an unknown identifier.
Result<http::Response> Update(VirtualServers& virtual_servers, http::Request& request) {
  const std::string& ident = request.Variable("ident");
  BindingChange change;
  // The control manager sends a whole virtual server: what a change does not hold is ignored.
  if (const Result<std::string> body = request.ReadBody(); !body) {
    return ErrorReply(http::StatusOf(body.error(), http::kBadRequest),
                      "Update Request unmarshal error.", body.error().Text());
  } else if (const Status read =
                 DecodeBodyInto(request, *body, Readable(&change), {.first_value = true});
             !read) {
    return ErrorReply(http::StatusOf(read.error(), http::kBadRequest),
                      "Update Request unmarshal error.", read.error().Text());
  }
  // Looked up only for the answer: an unknown identifier becomes 404 here, while a failure of the
  // update itself becomes 500 below.
  if (const Result<BoundServer> stored = virtual_servers.Get(ident); !stored) {
    return LoggedErrorReply(
        http::kNotFound, fmt::format("server [{}] not found", ident), stored.error().Text(),
        fmt::format("Failed to update server. Server[ident:{}] not found. ERR : {}", ident,
                    stored.error()));
  }
  const Result<BoundServer> updated = virtual_servers.Update(ident, change);
  if (!updated) {
    return LoggedErrorReply(
        http::kInternalServerError, fmt::format("server [{}] update failed", ident),
        updated.error().Text(),
        fmt::format("Failed to update server. Server[ident:{}]. ERR : {}", ident, updated.error()));
  }
  return devices::Reply(*updated);
}

// Makes the handler for both "listen" and "unlisten", which differ only in `enabled`. That flag is
// captured by value because the parameter is gone when the handler runs; the virtual servers are
// captured by reference and must outlive it.
http::Handler Switch(VirtualServers& virtual_servers, bool enabled) {
  return [&virtual_servers, enabled](http::Request& request) -> Result<http::Response> {
    const std::string& ident = request.Variable("ident");
    if (const Result<BoundServer> stored = virtual_servers.Get(ident); !stored) {
      return LoggedErrorReply(
          http::kNotFound,
          fmt::format("Failed to update server. Server[ident:{}] not found.", ident),
          stored.error().Text(),
          fmt::format("Failed to update server. Server[ident:{}] not found. ERR : {}", ident,
                      stored.error()));
    }
    // Sets the state instead of toggling it, so repeating a request leaves the virtual server as
    // it is and still answers with the record.
    const Result<BoundServer> updated = virtual_servers.SetEnabled(ident, enabled);
    if (!updated) {
      return LoggedErrorReply(http::kInternalServerError,
                              fmt::format("Failed to update server. Server[ident:{}].", ident),
                              updated.error().Text(),
                              fmt::format("Failed to update server. Server[ident:{}]. ERR : {}",
                                          ident, updated.error()));
    }
    return devices::Reply(*updated);
  };
}

Result<http::Response> Delete(VirtualServers& virtual_servers, http::Request& request) {
  const std::string& ident = request.Variable("ident");
  // Separates an unknown identifier, answered with 404, from a delete that fails in the store,
  // answered with 500. A second delete of the same virtual server therefore gets 404.
  if (const Result<BoundServer> stored = virtual_servers.Get(ident); !stored) {
    return LoggedErrorReply(
        http::kNotFound, fmt::format("Failed to delete server. Server[ident:{}] not found.", ident),
        stored.error().Text(),
        fmt::format("Failed to delete server. Server[ident:{}] not found. ERR : {}", ident,
                    stored.error()));
  }
  // The identifier of the path, even when the stored body does not decode.
  if (const Status deleted = virtual_servers.Delete(ident); !deleted) {
    return LoggedErrorReply(
        http::kInternalServerError,
        fmt::format("Failed to delete server. Server[ident:{}].", ident), deleted.error().Text(),
        fmt::format("Failed to delete server. Server[ident:{}]. ERR : {}", ident, deleted.error()));
  }
  return DeletedReply();
}

}  // namespace

// The group's "{type}" matches any segment, so "/ivar/internal" and "/ipro/internal" reach the
// same handlers, and the list holds both families under either. An unknown type is refused only
// when a virtual server is created.
void AddVirtualServerRoutes(http::Router& router, VirtualServers& virtual_servers) {
  http::Router group = router.Group("/{type}/internal");
  group.Get("/virtual/servers",
            [&virtual_servers](http::Request&) { return devices::Reply(virtual_servers.List()); });
  group.Post("/virtual/servers", [&virtual_servers](http::Request& request) {
    return Create(virtual_servers, request);
  });
  group.Put("/virtual/servers/{ident}", [&virtual_servers](http::Request& request) {
    return Update(virtual_servers, request);
  });
  group.Delete("/virtual/servers/{ident}", [&virtual_servers](http::Request& request) {
    return Delete(virtual_servers, request);
  });
  group.Put("/virtual/servers/{ident}/listen", Switch(virtual_servers, true));
  group.Put("/virtual/servers/{ident}/unlisten", Switch(virtual_servers, false));
}

}  // namespace velmor::analytics
