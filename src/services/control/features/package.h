// A feature package carries actions and triggers to another hub, with the areas, layers and base
// properties that they name. It is a folder of "package.json" and a file for each resource, and
// travels as a zip archive of that folder's content.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "services/control/layout/records.h"
#include "value/record.h"

namespace velmor::control {

// An action or a trigger, as the JSON text that its engine reads.
struct Definition {
  std::string id;
  std::string body;
};

struct BaseProperty {
  std::string id;
  std::string name;
  std::string category;
  std::optional<Object> properties;

  // Keeps whole numbers exact.
  static Result<BaseProperty> Parse(std::string_view text);

  static constexpr auto kFields = Fields(
      Field("Id", &BaseProperty::id), Field("Name", &BaseProperty::name),
      Field("Category", &BaseProperty::category), Field("Properties", &BaseProperty::properties));
};

// A layer as a package holds it. Only older packages have "SensorTypeUUID", in place of "KindId".
struct PackedLayer : Layer {
  std::string legacy_kind_id;

  static constexpr auto kFields =
      Fields(Field("Id", &Layer::id), Field("DisplayName", &Layer::display_name),
             Field("NumOrder", &Layer::num_order), Field("KindId", &Layer::kind_id),
             Field("AreaId", &Layer::area_id), Field("VirtualDevices", &Layer::virtual_devices),
             Field("SensorTypeUUID", &PackedLayer::legacy_kind_id).OmitEmpty());
};

// The resources of a package, each kind in the order of the summary.
struct PackageContent {
  std::vector<Area> areas;
  std::vector<Layer> layers;
  std::vector<Definition> actions;
  std::vector<Definition> event_triggers;
  std::vector<Definition> timer_triggers;
  std::vector<BaseProperty> base_properties;
};

// "package.json". Only it tells event triggers from timer triggers.
struct PackageSummary {
  struct Version {
    int64_t major = 1;
    int64_t minor = 0;

    static constexpr auto kFields =
        Fields(Field("Major", &Version::major), Field("Minor", &Version::minor));
  };

  struct Entry {
    std::string id;

    static constexpr auto kFields = Fields(Field("Id", &Entry::id));
  };
  using Entries = std::vector<Entry>;

  std::string name;
  Version version;  // Not checked on reading.
  Entries areas;
  Entries layers;
  Entries base_properties;
  Entries actions;
  Entries event_triggers;
  Entries timer_triggers;

  static constexpr auto kFields =
      Fields(Field("Name", &PackageSummary::name), Field("Version", &PackageSummary::version),
             Field("Areas", &PackageSummary::areas), Field("Layers", &PackageSummary::layers),
             Field("BaseProps", &PackageSummary::base_properties).NullIfEmpty(),
             Field("Actions", &PackageSummary::actions),
             Field("EventTriggers", &PackageSummary::event_triggers),
             Field("TimerTriggers", &PackageSummary::timer_triggers));
};

// A resource whose identifier is no plain file name is neither written nor read. The folder stays
// the caller's to remove.
class FeaturePackage {
 public:
  // A temporary folder for the package and the archive of one request.
  static Result<TemporaryFolder> MakeWorkFolder();

  // Removes the work folders of requests that a past process of the control manager left when it
  // ended in their midst. Those of other processes that are still at work stay.
  static void RemoveAbandonedWorkFolders();

  // Fails, with the kind kErrParameter, unless `name` suits both a folder and a download.
  static Status CheckName(std::string_view name);

  // An empty package in a new folder, after which it is named.
  static Result<FeaturePackage> Create(const std::string& folder);

  // Extracts an archive into `folder`, which must be new, and opens the package at its root or in
  // its one top folder "feature". Without "package.json" the package is empty. The files may hold
  // 64 MiB together, and each is read up to what its store takes.
  static Result<FeaturePackage> Unzip(std::string_view archive_path, const std::string& folder);

  // Each writes the resource's file and lists it. An area is written without its layers.
  Status AddArea(const Area& area);
  Status AddLayer(const Layer& layer);
  Status AddBaseProperty(const BaseProperty& property);
  Status AddAction(const Definition& action);
  Status AddEventTrigger(const Definition& trigger);
  Status AddTimerTrigger(const Definition& trigger);

  Result<PackageContent> GetResources() const;

  // Writes "package.json", and then the archive, which must lie outside the package's folder.
  Status MakeZip(std::string_view archive_path) const;

 private:
  static Result<FeaturePackage> Open(std::string folder);

  FeaturePackage(std::string folder, PackageSummary summary)
      : folder_(std::move(folder)), summary_(std::move(summary)) {}

  std::string folder_;
  PackageSummary summary_;
};

}  // namespace velmor::control
