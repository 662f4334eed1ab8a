#include "base/path.h"
#include "net/http/files.h"
#include "net/http/media_type.h"
#include "platform/rest/body_bounds.h"
#include "services/control/actions/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

using http::Request;
using http::Response;

constexpr std::string_view kAction = "Action";
constexpr std::string_view kBaseProperty = "BaseProperty";

// How much of an uploaded archive is kept in memory before the rest goes to a temporary file.
constexpr size_t kArchiveMemoryLimit = 10 << 20;

}  // namespace

void AddActionRoutes(const http::Router& api, const ActionStore& actions) {
  http::Router routes = api.Group("/actions");

  routes.Get("", [&actions](Request&) -> Result<Response> {
    return ListingReply(TRY(Titled("Failed to get actions.", actions.GetAll())));
  });

  routes.Get("/{id}", [&actions](Request& request) -> Result<Response> {
    const std::string& id = request.Variable("id");
    return JsonBytesReply(TRY(OrNotFound(kAction, id, actions.Get(id))));
  });

  routes.Put("/{id}", [&actions](Request& request) -> Result<Response> {
    std::string body = TRY(ReadWholeBody(request));
    TRY(actions.Upsert(request.Variable("id"), body));
    return JsonBytesReply(std::move(body));
  });

  routes.Delete("/{id}", [&actions](Request& request) -> Result<Response> {
    const std::string& id = request.Variable("id");
    TRY(PresentOrNotFound(kAction, id, actions.GetStored(id)));
    TRY(actions.Delete(id));
    return DoneReply();
  });
}

void AddBasePropertyRoutes(const http::Router& api, const BasePropertyStore& properties) {
  http::Router routes = api.Group("/baseproperties");
  const auto find = [&properties](const Request& request) {
    const std::string& id = request.Variable("id");
    return OrNotFound(kBaseProperty, id, properties.Get(id));
  };
  const auto exists = [&properties](const Request& request) {
    const std::string& id = request.Variable("id");
    return PresentOrNotFound(kBaseProperty, id, properties.Get(id));
  };

  routes.Get("", [&properties](Request&) -> Result<Response> {
    return ListingReply(TRY(Titled("Failed to get base properties.", properties.GetAll())));
  });

  routes.Post("", [&properties](Request& request) -> Result<Response> {
    const std::string body = TRY(ReadWholeBody(request));
    return JsonBytesReply(TRY(properties.Create(body)).body);
  });

  routes.Get("/{id}", [find](Request& request) -> Result<Response> {
    return JsonBytesReply(TRY(find(request)));
  });

  routes.Put("/{id}", [&properties, exists](Request& request) -> Result<Response> {
    const std::string body = TRY(ReadWholeBody(request));
    TRY(exists(request));
    return JsonBytesReply(TRY(properties.Update(request.Variable("id"), body)));
  });

  routes.Delete("/{id}", [&properties, exists](Request& request) -> Result<Response> {
    TRY(exists(request));
    TRY(properties.Delete(request.Variable("id")));
    return DoneReply();
  });
}

void AddBackupRoutes(const http::Router& api, ActionBackups& backups) {
  http::Router routes = api;

  routes.Get("/backup/actions", [&backups](Request& request) -> Result<Response> {
    const Result<std::string> path = backups.Backup();
    if (!path) {
      log::Error("Failed to backup actions. err:{}", path.error());
      return WithMessage("Failed to backup actions.", path.error());
    }

    log::Info("Create backup {}.", *path);
    return http::FileResponse(
        request, *path,
        {{"Content-Disposition", http::AttachmentDisposition(BaseName(*path))},
         {"Content-Type", "application/zip"}});
  });

  routes.WithBodyLimit(kMaxHeldUploadBody)
      .Post("/restore/actions", [&backups](Request& request) -> Result<Response> {
        const std::string zip = TRY(ReadUploadedFile(request, kArchiveMemoryLimit));
        TRY(Titled("Failed to restore actions.", backups.Restore(zip)));
        return DoneReply();
      });
}

}  // namespace velmor::control
