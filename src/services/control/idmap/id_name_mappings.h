// The content of "idmap.json", from which other programs learn the names behind identifiers.

#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "services/control/layout/records.h"
#include "value/record.h"

namespace velmor::control {

// Entries are added or overwritten, and never removed: old readings keep their names.
struct IdNameMappings {
  using Names = std::map<std::string, std::string>;

  // A file that is missing holds nothing. A link, or anything but a regular file, is refused, and
  // so is a file of more than 64 MiB.
  static Result<IdNameMappings> ReadFromFile(std::string_view path);
  // Fails with kErrTooLarge, leaving the file as it was, for a map larger than its readers take
  // (installation::IdentifierMap::kMaxFileSize).
  Status WriteToFile(std::string_view path) const;

  void RecordAreas(std::span<const Area> listed);
  void RecordLayers(std::span<const Layer> listed);

  // Each takes the "Name" of the objects that have an "Id".
  void RecordKinds(const List& listed);
  void RecordDevices(const List& listed);

  Names areas;
  Names layers;
  Names devices;
  Names kinds;

  static constexpr auto kFields = Fields(
      Field("AreaId", &IdNameMappings::areas), Field("LayerId", &IdNameMappings::layers),
      Field("PhysicalDeviceId", &IdNameMappings::devices), Field("KindId", &IdNameMappings::kinds));
};

}  // namespace velmor::control
