/*
 * Serves the import and export of feature packages over HTTP. An import reads the uploaded form,
 * has ImportFeature() create the resources, and replies with the created objects, each with its
 * "FromId". An export decodes the wanted identifiers and options, has ExportFeature() build an
 * archive, and sends that as an attachment.
 */
#include "services/control/features/routes.h"

#include "net/http/form.h"
#include "platform/rest/body_bounds.h"
#include "services/control/features/export.h"
#include "services/control/features/import.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct ExportOptions {
  bool strip_values = true;

  static constexpr auto kFields = Fields(Field("StripBPValues", &ExportOptions::strip_values));
};

struct ExportFeatureInput : FeatureSet {
  ExportOptions options;

  static constexpr auto kFields =
      Fields(Field("Name", &FeatureSet::name), Field("ActionIds", &FeatureSet::action_ids),
             Field("TriggerIds", &FeatureSet::trigger_ids),
             Field("Options", &ExportFeatureInput::options));
};

// Each element is a resource's own object, with "FromId" added.
struct ImportResult {
  List areas;
  List layers;
  List actions;
  List triggers;
  List base_properties;

  static constexpr auto kFields =
      Fields(Field("Areas", &ImportResult::areas), Field("Layers", &ImportResult::layers),
             Field("Actions", &ImportResult::actions), Field("Triggers", &ImportResult::triggers),
             Field("BaseProperties", &ImportResult::base_properties));
};

// A `Definition` carries its JSON as text in `body`, so it is parsed, not encoded. For that exact
// type this overload wins over the template below, but a type derived from `Definition` would pick
// the template.
Result<Value> AsObject(const Definition& definition) {
  return TRY(json::Parse(definition.body, {.integers = true}),
             "failed to unmarshal resource to map");
}

template <typename Record>
Result<Value> AsObject(const Record& record) {
  return TRY(ToValue(record), "failed to marshal resource");
}

template <typename Resource>
Status Append(List& list, const std::vector<Imported<Resource>>& created) {
  // The first resource that cannot be turned into an object ends the work, so a reply lists either
  // all that was created or an error.
  for (const auto& [from_id, resource] : created) {
    list.push_back(TRY(AsObject(resource)));
    list.back().Set("FromId", from_id);
  }
  return {};
}

Result<ImportResult> Describe(const ApplyResult& created) {
  ImportResult result;
  TRY(Append(result.areas, created.areas));
  TRY(Append(result.layers, created.layers));
  TRY(Append(result.actions, created.actions));
  // Both kinds of trigger share one list in the reply, event triggers first.
  TRY(Append(result.triggers, created.event_triggers));
  TRY(Append(result.triggers, created.timer_triggers));
  TRY(Append(result.base_properties, created.base_properties));
  return result;
}

}  // namespace

void AddFeatureRoutes(const http::Router& api, const ResourceStores& stores) {
  http::Router routes = api.Group("/featpkg");

  // The capture copies a struct of references, so the stores must live as long as the handlers,
  // but this `stores` object need not.
  routes.WithBodyLimit(kMaxUploadBody)
      .Post("/import", [stores](http::Request& request) -> Result<http::Response> {
        const Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
        const Result<const http::FormFile*> upload = form ? form->GetFile("upload") : form.error();
        // A form that cannot be read and a missing "upload" file both make a bad request, unless
        // the error is already marked.
        if (!upload) return http::WithStatusUnlessMarked(http::kBadRequest, upload.error());

        const Result<ApplyResult> created = ImportFeature(stores, *(*upload)->Open());
        if (!created) return http::WithStatus(http::kInternalServerError, created.error());
        return JsonReply(TRY(Describe(*created)));
      });

  routes.Post("/export", [stores](http::Request& request) -> Result<http::Response> {
    const auto input = TRY(DecodeBody<ExportFeatureInput>(request, kFirstValue));

    // The reply holds the archive open, so its folder can go at once.
    const ExportedFeature exported =
        TRY(ExportFeature(request.GetContext(), stores, input, input.options.strip_values));
    return AttachmentReply(request, exported.archive_path);
  });
}

}  // namespace velmor::control
