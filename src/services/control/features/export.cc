/*
 * Turns lists of action and trigger identifiers into a zip archive in a temporary folder. The
 * requested definitions are read before that folder is made, so an unknown identifier fails early.
 * Detaching the actions and event triggers from their devices also fills one Dependencies value,
 * which then decides what base properties, layers and areas join the package. The archive is made
 * last, once the package lists everything.
 */
#include "services/control/features/export.h"

#include <set>

#include "services/control/features/package.h"
#include "services/control/features/portability.h"

namespace velmor::control {
namespace {

// Drops repeats and sorts: "b", "a", "b" becomes "a", "b", so a repeated identifier is read and
// packed once.
std::set<std::string> Unique(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

Result<PackageContent> ReadRequested(const ResourceStores& stores, const FeatureSet& feature) {
  PackageContent content;
  for (const std::string& id : Unique(feature.action_ids)) {
    std::string body = TRY(stores.actions.Get(id), "failed to get action");
    content.actions.push_back({.id = id, .body = std::move(body)});
  }

  for (const std::string& id : Unique(feature.trigger_ids)) {
    // A miss here is normal for a timer. Only kErrNotFound leads on to the timers; another failure
    // stays in `event` and ends the export.
    const Result<std::string> event = stores.event_triggers.GetWithoutLogging(id);
    const bool is_timer = event.Is(kErrNotFound);
    std::string body = TRY(is_timer ? stores.timer_triggers.GetWithoutLogging(id) : event,
                           "failed to get trigger");
    auto& kind = is_timer ? content.timer_triggers : content.event_triggers;
    kind.push_back({.id = id, .body = std::move(body)});
  }
  return content;
}

// Works on copies of the actions and event triggers, since detaching rewrites their bodies. Timer
// triggers go in unchanged and add no dependencies.
Result<Dependencies> AddRequested(FeaturePackage& package, const PackageContent& content) {
  Dependencies dependencies;
  for (Definition action : content.actions) {
    action.body =
        TRY(DetachAction(action.body, dependencies), "error when processing action {}", action.id);
    TRY(package.AddAction(action));
  }
  for (Definition trigger : content.event_triggers) {
    trigger.body = TRY(DetachEventTrigger(trigger.body, dependencies),
                       "error when processing trigger {}", trigger.id);
    TRY(package.AddEventTrigger(trigger));
  }
  for (const Definition& trigger : content.timer_triggers) TRY(package.AddTimerTrigger(trigger));
  return dependencies;
}

Status AddDependencies(const Context& context, const ResourceStores& stores,
                       FeaturePackage& package, Dependencies dependencies, bool strip_values) {
  for (const std::string& id : dependencies.base_properties) {
    const std::string stored = TRY(stores.base_properties.Get(id), "get base property {}", id);
    BaseProperty property = TRY(BaseProperty::Parse(stored), "parse base property {}", id);
    property.id = id;  // Components go by the file's name, whatever "Id" the file holds.
    DetachBaseProperty(property, strip_values);
    TRY(package.AddBaseProperty(property), "add base property {} [{}]", id, property.name);
  }

  for (const std::string& id : dependencies.layers) {
    const Layer layer = TRY(stores.layout.GetLayer(context, id), "get layer {}", id);
    TRY(package.AddLayer(layer), "add layer {} [{}]", id, layer.display_name);
    // An action may name a layer but not its area, and an import refuses a layer whose area is not
    // in the package. The areas are therefore added after this loop: a layer in "a1" puts "a1"
    // into the set first.
    dependencies.areas.insert(layer.area_id);
  }

  for (const std::string& id : dependencies.areas) {
    const Area area = TRY(stores.layout.GetArea(context, id), "get area {}", id);
    TRY(package.AddArea(area), "add area {} [{}]", id, area.display_name);
  }
  return {};
}

}  // namespace

Result<ExportedFeature> ExportFeature(const Context& context, const ResourceStores& stores,
                                      const FeatureSet& feature, bool strip_values) {
  TRY(FeaturePackage::CheckName(feature.name));
  const PackageContent content = TRY(ReadRequested(stores, feature));

  TemporaryFolder folder = TRY(FeaturePackage::MakeWorkFolder(), "error when packing feature");
  FeaturePackage package =
      TRY(FeaturePackage::Create(folder.Path(feature.name)), "error when packing feature");
  Dependencies dependencies = TRY(AddRequested(package, content));
  TRY(AddDependencies(context, stores, package, std::move(dependencies), strip_values),
      "error when adding dependencies");

  // For the feature "Lights", the archive "Lights.zip" lies beside the package's folder "Lights",
  // not in it. The path is taken before `folder` is moved into the result.
  std::string archive_path = folder.Path(feature.name + ".zip");
  TRY(package.MakeZip(archive_path));
  return ExportedFeature{.folder = std::move(folder), .archive_path = std::move(archive_path)};
}

}  // namespace velmor::control
