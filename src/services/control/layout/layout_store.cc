/*
 * Keeps areas and layers in two SQL tables. Callers name a record by its ident, while the numeric
 * id ties a layer to its area and orders the listings. Inserts and updates pass through
 * RequireRow(), which turns an untouched table into kErrNotFound, and the updates run through
 * UpdateAll() in one transaction.
 */
#include "services/control/layout/layout_store.h"

#include "platform/log/log.h"

namespace velmor::control {
namespace {

// The columns stand in the order of Area::kColumns, as do the placeholders in CreateArea(), so a
// change to one needs the others.
std::string SelectAreas(std::string_view rest) {
  return fmt::format("SELECT ident, display_name, num_order, cover FROM Areas {}", rest);
}

// A layer's row holds its area's numeric id, so the join fetches the ident that Layer::area_id
// carries.
std::string SelectLayers(std::string_view rest) {
  return fmt::format(
      "SELECT l.ident, l.display_name, l.num_order, l.sensor_type_uuid, a.ident"
      " FROM Layers l INNER JOIN Areas a ON l.area_id = a.id {}",
      rest);
}

Status RequireRow(const Result<sqlite::Changes>& changes) {
  if (TRY(changes).rows == 0) return kErrNotFound;
  return {};
}

// Runs `sql` with the options and the identifier of each change, in one transaction.
template <typename Changes>
Status UpdateAll(const sqlite::Database& database, std::string_view operation, std::string_view sql,
                 const Changes& changes) {
  if (changes.empty()) return {};
  return database.Transact([&](sqlite::Connection& transaction) -> Status {
    // The options are bound before the identifier because WHERE holds the last placeholder. An
    // error returned here undoes the changes already made in this loop.
    for (const auto& [id, options] : changes) {
      if (Status updated = RequireRow(transaction.Execute(sql, options, id)); !updated) {
        log::Info("DB - {} - {} causing rollback", operation, updated.error());
        return updated;
      }
    }
    return {};
  });
}

}  // namespace

Status LayoutStore::CreateArea(const Area& area) const {
  return RequireRow(database_.Execute(
      "INSERT INTO Areas (ident, display_name, num_order, cover) VALUES (?, ?, ?, ?)", area));
}

Result<std::vector<Area>> LayoutStore::GetAllAreas() const {
  return database_.All<Area>(SelectAreas("ORDER BY id"));
}

Result<std::vector<std::string>> LayoutStore::GetAreaIds() const {
  return database_.All<std::string>("SELECT ident FROM Areas ORDER BY id");
}

Result<Area> LayoutStore::GetArea(std::string_view id) const {
  return database_.One<Area>(SelectAreas("WHERE ident = ?"), id);
}

// An absent option is bound as NULL, so COALESCE keeps the stored value; an empty name is not NULL
// and does overwrite. A row given no options still counts as changed, so only a missing area
// fails.
Status LayoutStore::UpdateAreas(const AreaChanges& changes) const {
  return UpdateAll(database_, "Update areas",
                   "UPDATE Areas SET display_name = COALESCE(?, display_name),"
                   " num_order = COALESCE(?, num_order), cover = COALESCE(?, cover)"
                   " WHERE ident = ?",
                   changes);
}

Status LayoutStore::DeleteArea(std::string_view id) const {
  // The row count is ignored, so a missing area succeeds.
  TRY(database_.Execute("DELETE FROM Areas WHERE ident = ?", id));
  return {};
}

// The SELECT looks up the area's numeric id. For an unknown area it yields no row, so nothing is
// inserted and RequireRow() gives kErrNotFound.
Status LayoutStore::CreateLayer(const Layer& layer) const {
  return RequireRow(
      database_.Execute("INSERT INTO Layers (ident, display_name, num_order, sensor_type_uuid,"
                        " area_id) SELECT ?, ?, ?, ?, id FROM Areas WHERE ident = ?",
                        layer));
}

Result<std::vector<Layer>> LayoutStore::GetAllLayers() const {
  return database_.All<Layer>(SelectLayers("ORDER BY l.id"));
}

Result<std::vector<Layer>> LayoutStore::GetLayersOfArea(std::string_view area_id) const {
  return database_.All<Layer>(SelectLayers("WHERE a.ident = ? ORDER BY l.id"), area_id);
}

Result<Layer> LayoutStore::GetLayer(std::string_view id) const {
  return database_.One<Layer>(SelectLayers("WHERE l.ident = ?"), id);
}

Status LayoutStore::UpdateLayers(const LayerChanges& changes) const {
  return UpdateAll(database_, "Update layers",
                   "UPDATE Layers SET display_name = COALESCE(?, display_name),"
                   " num_order = COALESCE(?, num_order),"
                   " sensor_type_uuid = COALESCE(?, sensor_type_uuid) WHERE ident = ?",
                   changes);
}

Status LayoutStore::DeleteLayer(std::string_view id) const {
  TRY(database_.Execute("DELETE FROM Layers WHERE ident = ?", id));
  return {};
}

}  // namespace velmor::control
