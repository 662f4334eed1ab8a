/*
 * Keeps hub labels, layout rows and units in the primary database, and turns them back into a
 * sorted tree of areas, layers and devices. Uploads write labels under the hub's identifier,
 * shared ones under an empty identifier, and layout rows that tie a child to its parent.
 * LoadHubLabels reads these into lookups, from which AreaLayersOf builds the tree. Building the
 * tree can also write: a kind or data type learnt from the sensor database goes back into the
 * primary one.
 */
#include "services/admin/sensors/sensor_labels.h"

#include <algorithm>
#include <tuple>

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/sensor_data.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The order matters: LoadDataKindUnit takes the text for entry n from position n + 1 of a kind's
// array.
constexpr std::string_view kUnitSuffixes[] = {"UnitEnId", "UnitJaId", "UnitZhId"};

// A missing key gives an empty string, just as an empty label does; CompleteLayer and AreaLayersOf
// take empty as "not known".
std::string Lookup(const LabelMap& labels, const std::string& key) {
  const auto found = labels.find(key);
  return found != labels.end() ? found->second : std::string();
}

// `key` points to the member to sort by. Items of equal name come in no particular order, as
// std::sort is not stable.
template <typename Named, typename Key>
void SortByName(std::vector<Named>& items, Key key) {
  std::sort(items.begin(), items.end(),
            [key](const Named& left, const Named& right) { return left.*key < right.*key; });
}

// Gives a layer the kind and data type that its layout lacks, from one of its readings.
Status CompleteLayer(const Database& primary, const Database& sensor, std::string_view hub_id,
                     const HubLabels& labels, LayerResponse& layer) {
  using KindAndType = std::tuple<std::string, std::string>;
  // Without an ORDER BY, whichever reading the database finds first decides for the layer.
  const auto reading = TRY(sensor.Find<KindAndType>(
      "SELECT kind_id,data_type FROM sensor_data WHERE hub_id=? AND layer_id=? LIMIT 1", hub_id,
      layer.layer_id));
  // A layer without readings is no error: it stays in the tree with its gaps.
  if (!reading) return {};
  const auto& [kind, data_type] = *reading;
  if (layer.kind_id.empty()) {
    layer.kind_id = kind;
    // The kind is stored as a child of the layer, which is how LoadHubLabels finds it for the next
    // call.
    const Status stored = EnsureLayout(
        primary, {std::string(hub_id), std::string(kKindIdName), kind, layer.layer_id});
    if (!stored) Envelope::Failure(500, kMessageDatabase).Log(stored.error());
  }
  if (layer.data_type.empty()) {
    // Must follow the step above, which may just have set the kind. A data type already stored for
    // the kind wins over the reading's own; for a kind "k9" without one, a reading of type "int"
    // gives "int".
    layer.data_type = labels.DataType(layer.kind_id);
    if (layer.data_type.empty()) {
      layer.data_type = data_type;
      const Status stored = UpdateIdNameLabels(
          primary, "", {{.id_name = std::string(kDataTypeIdName), .labels = {{kind, data_type}}}});
      if (!stored) Envelope::Failure(500, kMessageDatabase).Log(stored.error());
    }
  }
  return {};
}

}  // namespace

Status StoreLabelUpload(const Database& primary, const LabelUpload& upload) {
  TRY(UpdateIdNameLabels(
      primary, upload.hub_id,
      {{upload.hub_id, std::string(kAreaIdName), upload.area_ids},
       {upload.hub_id, std::string(kLayerIdName), upload.layer_ids},
       {upload.hub_id, std::string(kPhysicalDeviceIdName), upload.physical_device_ids}}));
  TRY(UpdateIdNameLabels(primary, "",
                         {{"", std::string(kKindIdName), upload.kind_ids},
                          {"", std::string(kDataTypeIdName), upload.data_types}}));
  for (const LayoutArea& area : upload.areas) {
    for (const LayoutLayer& layer : area.layers) {
      // The last value is the parent: an area for a layer, a layer for a kind or a device. Nothing
      // here deletes old rows, so a layer moved from "a1" to "a2" is afterwards found in both.
      TRY(EnsureLayout(primary, {upload.hub_id, std::string(kLayerIdName), layer.id, area.id}));
      if (!layer.kind_id.empty()) {
        TRY(EnsureLayout(primary,
                         {upload.hub_id, std::string(kKindIdName), layer.kind_id, layer.id}));
      }
      for (const LayoutDevice& device : layer.virtual_devices) {
        TRY(EnsureLayout(primary, {upload.hub_id, std::string(kPhysicalDeviceIdName),
                                   device.device_id, layer.id}));
      }
    }
  }
  return {};
}

std::string HubLabels::Label(const std::string& id) const { return Lookup(others, id); }
std::string HubLabels::KindName(const std::string& kind) const { return Lookup(kind_names, kind); }
std::string HubLabels::DataType(const std::string& kind) const { return Lookup(data_types, kind); }

Result<HubLabels> LoadHubLabels(const Database& primary, std::string_view hub_id) {
  HubLabels labels;
  const auto layout = TRY(primary.All<SensorLayout>(
      "SELECT hub_id,id_name,id,parent_id FROM sensor_layouts WHERE hub_id=?", hub_id));
  for (const SensorLayout& row : layout) {
    if (row.id_name == kLayerIdName) {
      // A layer may stand in several areas and a device in several layers, so parents are gathered
      // in lists. Kind rows are turned round instead, keyed by their parent: the row of "k1" under
      // "l1" becomes layer_kinds["l1"] = "k1".
      labels.layer_areas[row.id].push_back(row.parent_id);
    } else if (row.id_name == kPhysicalDeviceIdName) {
      labels.device_layers[row.id].push_back(row.parent_id);
    } else if (row.id_name == kKindIdName) {
      labels.layer_kinds[row.parent_id] = row.id;
    }
  }
  const auto stored = TRY(primary.All<SensorDataLabel>(
      "SELECT coalesce(hub_id,''),id_name,id,label FROM sensor_data_labels "
      "WHERE hub_id=? OR hub_id='' OR hub_id IS NULL",
      hub_id));
  for (const SensorDataLabel& row : stored) {
    // A kind's name and its data type share one identifier, such as "k1" for both "Temperature"
    // and "double", so each has its own map; in a common one the later row would replace the
    // earlier.
    if (row.id_name == kKindIdName) {
      labels.kind_names[row.id] = row.label;
      continue;
    }
    if (row.id_name == kDataTypeIdName) {
      labels.data_types[row.id] = row.label;
      continue;
    }
    // Units land here too, under keys such as "k1UnitEnId".
    labels.others[row.id] = row.label;
    if (row.id_name == kAreaIdName) labels.areas.emplace_back(row.id, row.label);
    if (row.id_name == kLayerIdName) labels.layers.emplace_back(row.id, row.label);
    if (row.id_name == kPhysicalDeviceIdName) labels.devices.emplace_back(row.id, row.label);
  }
  return labels;
}

Result<std::vector<AreaResponse>> AreaLayersOf(const Database& primary, const Database& sensor,
                                               std::string_view hub_id) {
  const HubLabels labels = TRY(LoadHubLabels(primary, hub_id));
  std::vector<AreaResponse> areas;
  // Positions in `areas`, which hold only until that vector is sorted; its sort therefore comes
  // last.
  std::map<std::string, size_t> area_index;
  for (const auto& [id, name] : labels.areas) {
    area_index[id] = areas.size();
    areas.push_back({.area_id = id, .area_name = name});
  }

  // Layers by identifier, then placed in their areas once their devices are known.
  std::map<std::string, LayerResponse> layers;
  for (const auto& [id, name] : labels.layers) {
    // A layer with a name but no layout row has no place in the tree. This check also guarantees
    // that `layer_areas.at(id)` below finds its key.
    if (!labels.layer_areas.contains(id)) continue;
    const auto kind = labels.layer_kinds.find(id);
    LayerResponse layer{.layer_id = id, .layer_name = name};
    if (kind != labels.layer_kinds.end()) {
      layer.kind_id = kind->second;
      layer.data_type = labels.DataType(kind->second);
    }
    layers[id] = std::move(layer);
  }
  for (const auto& [id, name] : labels.devices) {
    const auto parents = labels.device_layers.find(id);
    if (parents == labels.device_layers.end()) continue;
    for (const std::string& parent : parents->second) {
      const auto layer = layers.find(parent);
      if (layer == layers.end()) continue;
      if (!layer->second.devices) layer->second.devices.emplace();
      layer->second.devices->push_back({.device_id = id, .device_name = name});
    }
  }
  // Each area receives a copy of the layer, so its devices, kind and data type must be complete
  // before the copying starts.
  for (auto& [id, layer] : layers) {
    if (layer.devices) SortByName(*layer.devices, &DeviceResponse::device_name);
    if (layer.kind_id.empty() || layer.data_type.empty()) {
      TRY(CompleteLayer(primary, sensor, hub_id, labels, layer));
    }
    layer.kind_name = labels.KindName(layer.kind_id);
    for (const std::string& parent : labels.layer_areas.at(id)) {
      const auto area = area_index.find(parent);
      // An area without a label is not in the tree, so the layer is left out there but still
      // placed in its other areas.
      if (area == area_index.end()) continue;
      auto& placed = areas[area->second].layers;
      if (!placed) placed.emplace();
      placed->push_back(layer);
    }
  }
  for (AreaResponse& area : areas) {
    if (area.layers) SortByName(*area.layers, &LayerResponse::layer_name);
  }
  SortByName(areas, &AreaResponse::area_name);
  return areas;
}

Status LoadDataKindUnit(const Database& primary, const std::string& working_file,
                        const std::string& shipped_file) {
  std::string text;
  if (!PathExists(working_file)) {
    text = TRY(ReadFile(shipped_file));
    TRY(MakeFolders(FolderName(working_file), 0744));
    TRY(ReplaceFile(working_file, text, 0644));
  } else {
    // The working copy lies with the databases, where the hub account can put a file of any size.
    text = TRY(ReadFile(working_file, installation::kLargestSharedSettingsFile));
  }
  using UnitFile = std::map<std::string, std::vector<std::string>>;
  const auto kinds = TRY(json::Decode<UnitFile>(text), "{}", working_file);
  IdNameLabels units{.id_name = std::string(kUnitIdName)};
  for (const auto& [kind, texts] : kinds) {
    // The units start at position 1, so an entry such as ["name only"] has none and stores
    // nothing.
    if (texts.size() < 2) continue;
    for (size_t language = 0; language < std::size(kUnitSuffixes); ++language) {
      const size_t position = language + 1;
      // A missing or empty text falls back to position 1. For "k1": ["T", "°C", "", "摄氏度"],
      // "k1UnitEnId" takes "°C", "k1UnitJaId" finds position 2 empty and takes "°C" as well, and
      // "k1UnitZhId" takes "摄氏度".
      const std::string& unit =
          position < texts.size() && !texts[position].empty() ? texts[position] : texts[1];
      units.labels[kind + std::string(kUnitSuffixes[language])] = unit;
    }
  }
  // In one transaction: a first start stores every unit with one synced commit.
  return primary.Transact([&units](Connection& connection) -> Status {
    return UpdateIdNameLabels(connection, "", {units});
  });
}

}  // namespace velmor::admin
