/*
 * Maps the HTTP routes below "/inference" to the model service, which does the work. Handlers for
 * a single model take its name from the path, call one service method and turn the result into a
 * reply; TRY returns a failure as the handler's own result. The two routes that deploy sit in a
 * group of their own, so that the refresh middleware stands before them alone.
 */
#include "services/control/models/routes.h"

#include "net/http/form.h"
#include "platform/rest/body_bounds.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct ImportModelInput {
  std::string url;

  static constexpr auto kFields = Fields(Field("Url", &ImportModelInput::url));
};

// The text must match the variable in the "/models/{modelName}" group below.
const std::string& ModelName(const http::Request& request) { return request.Variable("modelName"); }

void AddDeploymentRoutes(http::Router model, const ModelService& models) {
  // The capture refers to the service itself, not to this function's parameter, so the handler
  // stays usable after the function returns.
  model.Put("", [&models](http::Request& request) -> Result<http::Response> {
    const auto input = TRY(DecodeBody<ImportModelInput>(request));
    const Model deployed =
        TRY(models.DownloadAndDeployModel(request.GetContext(), ModelName(request), input.url));
    // The summary carries the name chosen at installation: a request for "people.2" may be
    // answered with "people".
    return JsonReply(deployed.Summarize());
  });

  model.WithBodyLimit(kMaxUploadBody)
      .Put("/zip", [&models](http::Request& request) -> Result<http::Response> {
        const Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
        // Tested before the general failure, which would otherwise report a timeout as a bad
        // request.
        if (form.Is(kErrDeadlineExceeded))
          return Error("read timeout: server took too long to respond");
        // A body that is no multipart form, or a form cut short, is the client's error, as a
        // form without the package is.
        if (!form) return http::WithStatusUnlessMarked(http::kBadRequest, form.error());

        const Result<const http::FormFile*> upload = form->GetFile("upload");
        if (!upload) return http::WithStatus(http::kBadRequest, upload.error());

        // The file belongs to the form, so the form has to stay in scope until the model is
        // deployed.
        const std::unique_ptr<Reader> package = (*upload)->Open();
        return JsonReply(TRY(models.SaveAndDeployModel(ModelName(request), *package)).Summarize());
      });
}

}  // namespace

void AddModelRoutes(const http::Router& api, const ModelService& models,
                    http::Middleware refresh_kinds) {
  http::Router routes = api.Group("/inference");

  routes.Get("/datakinds", [&models](http::Request&) -> Result<http::Response> {
    // Models with unreadable settings, or with a data kind that has no id, are left out here,
    // though "/models" still lists them.
    return JsonReply(TRY(models.GetModelDataKinds()));
  });

  routes.Get("/models", [&models](http::Request&) -> Result<http::Response> {
    return JsonReply(TRY(models.GetModels()));
  });

  http::Router model = routes.Group("/models/{modelName}");

  model.Get("", [&models](http::Request& request) -> Result<http::Response> {
    return JsonReply(TRY(models.GetModel(ModelName(request))).Summarize());
  });

  model.Get("/zip", [&models](http::Request& request) -> Result<http::Response> {
    // The reply holds the file open, so the package may go once it is made.
    const auto exported = TRY(models.ExportModel(ModelName(request)));
    return AttachmentReply(request, exported->path);
  });

  model.Get("/property", [&models](http::Request& request) -> Result<http::Response> {
    // Unreadable settings are an error here, whereas the plain GET of the model answers with
    // version 0.
    return JsonReply(TRY(models.GetModelProperty(ModelName(request))));
  });

  model.Get("/path", [&models](http::Request& request) -> Result<http::Response> {
    return JsonReply(TRY(models.GetModel(ModelName(request))).path);
  });

  model.Delete("", [&models](http::Request& request) -> Result<http::Response> {
    TRY(models.RemoveModel(ModelName(request)));
    return DoneReply();
  });

  // The empty prefix leaves the paths as they are; the group exists only to carry the middleware.
  AddDeploymentRoutes(model.Group("", std::move(refresh_kinds)), models);
}

}  // namespace velmor::control
