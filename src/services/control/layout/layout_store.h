// Areas and layers in the layout database. Areas come without their layers, and layers without
// their bindings.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "services/control/layout/records.h"

namespace velmor::control {

// A cheap handle that any thread may use. An area or layer that is needed and missing fails with
// kErrNotFound; deleting one that is missing is no error.
class LayoutStore {
 public:
  explicit LayoutStore(sqlite::Database database) : database_(std::move(database)) {}

  Status CreateArea(const Area& area) const;
  Result<std::vector<Area>> GetAllAreas() const;
  Result<std::vector<std::string>> GetAreaIds() const;  // In the order of GetAllAreas().
  Result<Area> GetArea(std::string_view id) const;
  Status UpdateAreas(const AreaChanges& changes) const;  // All or none.
  Status DeleteArea(std::string_view id) const;          // With its layers.

  Status CreateLayer(const Layer& layer) const;
  Result<std::vector<Layer>> GetAllLayers() const;
  Result<std::vector<Layer>> GetLayersOfArea(std::string_view area_id) const;
  Result<Layer> GetLayer(std::string_view id) const;
  Status UpdateLayers(const LayerChanges& changes) const;  // All or none.
  Status DeleteLayer(std::string_view id) const;

 private:
  sqlite::Database database_;
};

}  // namespace velmor::control
