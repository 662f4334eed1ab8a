// The routes of servers and cameras.

#include <optional>

#include "base/hardware_address.h"
#include "devices/analytics/replies.h"
#include "devices/analytics/routes.h"
#include "platform/log/log.h"

namespace velmor::analytics {
namespace {

constexpr int64_t kMostCameraChannels = 5;

constexpr BodyWording kCreateBody{"Create Request parse error.", "Create Request unmarshal error."};
constexpr BodyWording kUpdateBody{"Update Request parse error.", "Update Request unmarshal error."};

// The camera event endpoints, below "/ipro/"; cameras fill in the "%" placeholders themselves.
constexpr std::string_view kCameraEventEndpoints[] = {
    "info/WV-XAE207W",
    "info/WV-XAE200WUX",
    "alarm?ip=%ip&mac=%mac&time=%atime&gmt=%gmt&st=%st_env&alarm=%almsrc&alarm2=%almsrc2",
    "info/common",
};

// What a record of a server, or a camera, must hold before it is stored.
enum class Check { kServerCreation, kServerUpdate, kCamera };

http::Response FieldRefusal(std::string_view message, std::string_view detail,
                            std::string_view log_text) {
  return LoggedErrorReply(http::kBadRequest, message, detail, log_text);
}

std::optional<http::Response> CheckFields(const Server& request, Check check) {
  if (request.name.empty()) {
    return FieldRefusal("Name is nil or empty", "Name is nil or empty",
                        "Create Request 'Name' is nil or empty");
  }
  if (request.key.empty()) {
    return FieldRefusal("Key is nil or empty", "Key is nil or empty",
                        "Create Request 'Key' is nil or empty");
  }
  if (check == Check::kCamera) return std::nullopt;
  if (request.url.empty()) {
    return FieldRefusal("URL is nil or empty", "URL is nil or empty",
                        "Create Request 'URL' is nil or empty");
  }
  if (request.total_channels < 1) {
    constexpr std::string_view kMessage = "TotalChannel is nil or less than 1";
    return FieldRefusal(kMessage,
                        check == Check::kServerCreation
                            ? fmt::format("{}. TotalChannels:{}", kMessage, request.total_channels)
                            : std::string(kMessage),
                        "Create Request 'TotalChannel' nil or less than 1");
  }
  return std::nullopt;
}

// Every channel is a node, so a count without bound would let one request exhaust memory.
std::optional<http::Response> CheckChannelBound(const Server& request, int64_t most) {
  if (request.total_channels <= most) return std::nullopt;
  const std::string message = fmt::format("TotalChannel is greater than {}", most);
  return ErrorReply(http::kBadRequest, message,
                    fmt::format("{}. TotalChannels:{}", message, request.total_channels));
}

// Puts the camera's hardware address in its normalised form, or gives the refusal.
std::optional<http::Response> NormaliseCameraKey(Server& request) {
  const Result<HardwareAddress> address = ParseHardwareAddress(request.key);
  if (!address) {
    return LoggedErrorReply(http::kBadRequest, "Create Request parse error.",
                            address.error().Text(),
                            fmt::format("Create Request parse error. ERR : {}", address.error()));
  }
  request.key = FormatHardwareAddress(*address);
  return std::nullopt;
}

// The texts that servers and cameras differ in.
struct Wording {
  std::string_view update_missing;  // "Failed to update server. Server[ident:"
  std::string_view update_failed;
  std::string_view delete_item;
};

constexpr Wording kServerWording{
    "Failed to update server. Server[ident:", "Failed to update server. Server[ident:",
    "Failed to delete server. Server[ident:"};
constexpr Wording kCameraWording{
    "Failed to update camera. camera[ident:", "Failed to update camera. Camera[ident:",
    "Failed to delete camera. Camera[ident:"};

http::Response NotFoundReply(std::string_view beginning, std::string_view ident,
                             const Error& error) {
  return LoggedErrorReply(http::kNotFound, fmt::format("{}{}] not found.", beginning, ident),
                          error.Text(),
                          fmt::format("{}{}] not found. ERR : {}", beginning, ident, error));
}

http::Response ItemFailureReply(int status, std::string_view beginning, std::string_view ident,
                                const Error& error) {
  return LoggedErrorReply(status, fmt::format("{}{}].", beginning, ident), error.Text(),
                          fmt::format("{}{}]. ERR : {}", beginning, ident, error));
}

http::Handler Creator(Registry& registry, bool camera) {
  return [&registry, camera](http::Request& request) -> Result<http::Response> {
    Server body;
    if (auto refused = ReadRecord(request, Readable(&body), kCreateBody)) return *refused;
    if (auto refused = CheckFields(body, camera ? Check::kCamera : Check::kServerCreation)) {
      return *refused;
    }
    if (auto refused = CheckChannelBound(body, camera ? kMostCameraChannels : kMostChannels)) {
      return *refused;
    }
    if (camera) {
      if (auto refused = NormaliseCameraKey(body)) return *refused;
    }
    const Result<Server> created = camera ? registry.AddCamera(body) : registry.CreateServer(body);
    if (!created) {
      const std::string_view message =
          camera ? "Failed to add camera." : "Failed to create server.";
      return LoggedErrorReply(http::kInternalServerError, message, created.error().Text(),
                              fmt::format("{} ERR : {}", message, created.error()));
    }
    return devices::Reply(*created);
  };
}

http::Handler Updater(Registry& registry, bool camera) {
  return [&registry, camera](http::Request& request) -> Result<http::Response> {
    const Wording& wording = camera ? kCameraWording : kServerWording;
    const std::string& ident = request.Variable("ident");
    if (const Result<Server> stored = registry.Get(ident); !stored) {
      return NotFoundReply(wording.update_missing, ident, stored.error());
    }
    Server change;
    if (auto refused = ReadRecord(request, Readable(&change), kUpdateBody)) return *refused;
    if (auto refused = CheckFields(change, camera ? Check::kCamera : Check::kServerUpdate)) {
      return *refused;
    }
    if (auto refused = CheckChannelBound(change, kMostChannels)) return *refused;
    if (camera) {
      if (auto refused = NormaliseCameraKey(change)) return *refused;
    }
    const Result<Server> updated =
        camera ? registry.UpdateCamera(ident, change) : registry.UpdateServer(ident, change);
    if (!updated) {
      return ItemFailureReply(http::kNotFound, wording.update_failed, ident, updated.error());
    }
    return devices::Reply(*updated);
  };
}

http::Handler Deleter(Registry& registry, bool camera) {
  return [&registry, camera](http::Request& request) -> Result<http::Response> {
    const std::string_view beginning = (camera ? kCameraWording : kServerWording).delete_item;
    const std::string& ident = request.Variable("ident");
    if (const Result<Server> stored = registry.Get(ident); !stored) {
      return NotFoundReply(beginning, ident, stored.error());
    }
    // The identifier of the path, even when the stored body does not decode.
    if (const Status deleted = registry.Delete(ident); !deleted) {
      return ItemFailureReply(http::kInternalServerError, beginning, ident, deleted.error());
    }
    return DeletedReply();
  };
}

}  // namespace

void AddServerRoutes(http::Router& router, Registry& registry) {
  http::Router servers = router.Group("/ivar/internal");
  servers.Get("/servers",
              [&registry](http::Request&) { return devices::Reply(registry.Servers()); });
  servers.Post("/servers", Creator(registry, false));
  servers.Put("/servers/{ident}", Updater(registry, false));
  servers.Delete("/servers/{ident}", Deleter(registry, false));
}

void AddCameraRoutes(http::Router& router, Registry& registry) {
  http::Router cameras = router.Group("/ipro/internal");
  cameras.Get("/eventurls", [](http::Request&) {
    return devices::Reply(
        TextList(std::begin(kCameraEventEndpoints), std::end(kCameraEventEndpoints)));
  });
  cameras.Get("/cameras",
              [&registry](http::Request&) { return devices::Reply(registry.Cameras()); });
  cameras.Post("/cameras", Creator(registry, true));
  cameras.Put("/cameras/{ident}", Updater(registry, true));
  cameras.Delete("/cameras/{ident}", Deleter(registry, true));
}

}  // namespace velmor::analytics
