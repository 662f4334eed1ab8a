/*
 * Reads a whole package into memory and then creates its resources in the stores, under the lock
 * that the action store hands out. Areas, layers and base properties come first, because the
 * stores give them new identifiers, which must replace the old ones in the actions and triggers
 * before those are stored. One ApplyResult grows with each creation. It is the caller's answer
 * after a success and the list of what to delete after a failure.
 */
#include "services/control/features/import.h"

#include <algorithm>

#include "base/save_stream.h"
#include "services/control/features/portability.h"
#include "value/json.h"

namespace velmor::control {
namespace {

// The upload and its unpacked files share one temporary folder that lasts only for this call, so
// the result holds the resources themselves and no paths.
Result<PackageContent> ReadPackage(Reader& archive) {
  const TemporaryFolder folder =
      TRY(FeaturePackage::MakeWorkFolder(), "error when saving the zip file");
  const std::string archive_path = folder.Path("feature.zip");
  TRY(SaveStream(archive_path, archive), "error when saving the zip file");

  const FeaturePackage package = TRY(FeaturePackage::Unzip(archive_path, folder.Path("unpacked")),
                                     "error when unpacking feature");
  return TRY(package.GetResources(), "abort applying package");
}

// One import. Each resource is recorded as soon as it exists, so that Revert() misses none.
class Importer {
 public:
  // Keeps only a reference to the stores, which must outlive the importer. The content is its own,
  // because the import rewrites the bodies in it.
  Importer(const ResourceStores& stores, PackageContent content)
      : stores_(stores), content_(std::move(content)) {}

  Status Apply();
  void Revert() const;
  const ApplyResult& Created() const { return created_; }

 private:
  Status ImportAreas();
  Status ImportLayers();
  Status ImportBaseProperties();
  Status ImportActions();

  // Puts the new identifiers into the actions and triggers still to be stored. It reads what the
  // import steps recorded, so it has to follow them.
  template <typename Resource>
  Status UpdateMentions(const std::vector<Imported<Resource>>& renamed) {
    for (const auto& [from_id, resource] : renamed) {
      TRY(UpdateDependency(content_, from_id, resource.id));
    }
    return {};
  }

  const ResourceStores& stores_;
  PackageContent content_;
  ApplyResult created_;
};

// Pairs the package's identifier with the one the store chose. After a failure, `created` still
// holds the triggers made before it, for Revert() to delete.
Status ImportTriggers(const TriggerStore& store, const std::vector<Definition>& triggers,
                      std::vector<Imported<Definition>>& created) {
  for (const Definition& trigger : triggers) {
    const storage::ListItem stored =
        TRY(store.Create(trigger.body), "error when importing trigger {}", trigger.id);
    created.push_back({trigger.id, {.id = stored.id, .body = stored.body}});
  }
  return {};
}

// The store logs a failure, and the client is told the one that ended the import.
template <typename Store, typename Resource>
void DeleteAll(const Store& store, const std::vector<Imported<Resource>>& created) {
  for (const Imported<Resource>& each : created) store.Delete(each.resource.id).Ignore();
}

// Layers need the new identifiers of their areas, and the actions and triggers need all the
// replacements made. If layer "l1" was stored as "l9", a body must name "l9" by the time it
// reaches its store.
Status Importer::Apply() {
  TRY(ImportAreas());
  TRY(ImportLayers());
  TRY(ImportBaseProperties());

  TRY(UpdateMentions(created_.areas));
  TRY(UpdateMentions(created_.layers));
  TRY(UpdateMentions(created_.base_properties));

  TRY(ImportActions());
  TRY(ImportTriggers(stores_.event_triggers, content_.event_triggers, created_.event_triggers));
  return ImportTriggers(stores_.timer_triggers, content_.timer_triggers, created_.timer_triggers);
}

// Ignores each failure, so that one resource that can't be deleted doesn't keep the rest.
void Importer::Revert() const {
  // An area takes its layers with it.
  for (const Imported<Area>& area : created_.areas) {
    stores_.layout.DeleteArea(area.resource.id).Ignore();
  }
  DeleteAll(stores_.base_properties, created_.base_properties);
  DeleteAll(stores_.actions, created_.actions);
  DeleteAll(stores_.event_triggers, created_.event_triggers);
  DeleteAll(stores_.timer_triggers, created_.timer_triggers);
}

Status Importer::ImportAreas() {
  for (const Area& area : content_.areas) {
    const AreaOptions options{
        .name = area.display_name, .order = area.num_order, .cover = area.cover};
    Area made =
        TRY(stores_.layout.CreateArea(options), "error when importing area {}", area.display_name);
    created_.areas.push_back({area.id, std::move(made)});
  }
  return {};
}

Status Importer::ImportLayers() {
  for (const Layer& layer : content_.layers) {
    // The layer names its area as the package does. With "a1" recorded as the new area "a7", a
    // layer of "a1" is created in "a7".
    const auto area = std::ranges::find(created_.areas, layer.area_id, &Imported<Area>::from_id);
    if (area == created_.areas.end()) {
      return Errorf("couldn't find the area which layer {} belongs to", layer.display_name);
    }

    const LayerOptions options{
        .name = layer.display_name, .order = layer.num_order, .kind_id = layer.kind_id};
    Layer made = TRY(stores_.layout.CreateLayer(options, area->resource.id),
                     "error when importing layer {}", layer.display_name);
    // The inner braces make a PackedLayer of the stored Layer, with an empty `legacy_kind_id`.
    created_.layers.push_back({layer.id, {std::move(made)}});
  }
  return {};
}

Status Importer::ImportBaseProperties() {
  for (const BaseProperty& property : content_.base_properties) {
    const std::string body =
        TRY(json::Encode(property), "couldn't convert base property {} into JSON", property.id);
    const storage::ListItem stored = TRY(stores_.base_properties.Create(body),
                                         "error when importing base property {}", property.id);
    // The body was encoded with the package's "Id", so the copy handed back takes the identifier
    // that the store returned.
    BaseProperty made = property;
    made.id = stored.id;
    created_.base_properties.push_back({property.id, std::move(made)});
  }
  return {};
}

Status Importer::ImportActions() {
  for (const Definition& action : content_.actions) {
    // Actions keep their identifiers, so the import must find this one free: kErrNotFound is the
    // answer it needs, and another error ends it.
    const Result<std::string> existing = stores_.actions.GetWithoutLogging(action.id);
    if (existing) return Errorf("action {} already exists", action.id);
    if (!existing.Is(kErrNotFound)) {
      return existing.error().Wrap("error when checking availability for action {}", action.id);
    }

    // Another writer may make the action meanwhile; only the write itself can tell.
    const Status stored = stores_.actions.Create(action.id, action.body);
    // Returns before anything is recorded; otherwise Revert() would delete an action that this
    // import didn't make.
    if (stored.Is(storage::kErrDuplicateId)) return Errorf("action {} already exists", action.id);
    // Stored, though the action manager kept its caches: the revert takes it away as well.
    if (stored || stored.Is(kErrCachesKept)) created_.actions.push_back({action.id, action});
    TRY(stored, "error when importing action {}", action.id);
  }
  return {};
}

}  // namespace

Result<ApplyResult> ImportFeature(const ResourceStores& stores, Reader& archive) {
  // Reads before taking the lock, so a slow upload holds up no one and a broken package leaves
  // nothing to revert.
  Importer importer(stores, TRY(ReadPackage(archive)));
  // One at a time, and never beside a restore, so that no import's revert takes away what another
  // import or a restore has just made.
  const std::unique_lock held = stores.actions.HoldManyChanges();
  // The lock is still held during the revert, and the client gets the error that stopped the
  // import.
  if (const Status applied = importer.Apply(); !applied) {
    importer.Revert();
    return applied.error();
  }
  return importer.Created();
}

}  // namespace velmor::control
