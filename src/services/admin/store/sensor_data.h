// The readings that hubs push to this coordinator, in the table "sensor_data" of the sensor
// database, and the labels and layout rows of the hubs' areas, layers and devices in the primary
// database. Times of readings are stored in UTC, so that the text order of the column is the order
// of time.

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/task.h"
#include "platform/coordinator/client.h"
#include "services/admin/store/database.h"
#include "value/record.h"

namespace velmor::admin {

using coordinator::SensorData;
using coordinator::SensorDataListOption;

struct SensorDataLabel {
  std::string hub_id;
  std::string id_name;
  std::string id;
  std::string label;

  static constexpr auto kFields =
      Fields(Field("hubId", &SensorDataLabel::hub_id), Field("idName", &SensorDataLabel::id_name),
             Field("id", &SensorDataLabel::id), Field("label", &SensorDataLabel::label));
  static constexpr std::tuple kColumns{
      Column("hub_id", &SensorDataLabel::hub_id), Column("id_name", &SensorDataLabel::id_name),
      Column("id", &SensorDataLabel::id), Column("label", &SensorDataLabel::label)};
};

struct SensorLayout {
  std::string hub_id;
  std::string id_name;
  std::string id;
  std::string parent_id;

  static constexpr auto kFields =
      Fields(Field("hubId", &SensorLayout::hub_id), Field("idName", &SensorLayout::id_name),
             Field("id", &SensorLayout::id), Field("parentId", &SensorLayout::parent_id));
  static constexpr std::tuple kColumns{
      Column("hub_id", &SensorLayout::hub_id), Column("id_name", &SensorLayout::id_name),
      Column("id", &SensorLayout::id), Column("parent_id", &SensorLayout::parent_id)};
};

inline constexpr std::string_view kSensorDataTable = "sensor_data";
inline constexpr std::string_view kSensorDataLabelTable = "sensor_data_labels";
inline constexpr std::string_view kSensorLayoutTable = "sensor_layouts";
TableDefinition SensorDataLabelTable();
TableDefinition SensorLayoutTable();

// Makes the layout row unless it exists.
Status EnsureLayout(const Executor& primary, const SensorLayout& layout);

using LabelMap = std::map<std::string, std::string>;

// One group of labels of one hub (empty: shared by all hubs).
struct IdNameLabels {
  std::string hub_id;
  std::string id_name;
  LabelMap labels;
};

// Creates the labels that are missing and changes the text of those that exist; a text that
// arrives empty keeps the stored one. It opens no transaction of its own: the first failure is
// returned, and what was written before it stays unless the caller's transaction is undone.
Status UpdateIdNameLabels(const Executor& primary, std::string_view hub_id,
                          const std::vector<IdNameLabels>& groups);

// Gives the next row, none at the end of the batch, or an error.
using SensorDataSource = std::function<Result<std::optional<SensorData>>()>;
using SensorDataVisitor = std::function<Status(const SensorData&)>;

// The access object of "sensor_data". It holds no lock: callers serialise their batches.
class SensorDataModel {
 public:
  // Makes the table and its indexes, or adds what an older one lacks.
  static Result<SensorDataModel> Open(Database sensor);

  // Hands each row to `visit` as it is read; with "lastRecords" the newest rows, oldest first.
  Status Query(const SensorDataListOption& options, const SensorDataVisitor& visit) const;

  // One transaction each; the first error undoes the whole batch.
  Status Insert(const SensorDataSource& next) const;
  // Updates, with the row's non-empty fields, the row of the same hub and row number, and
  // inserts the row when there is none.
  Status Upsert(const SensorDataSource& next) const;

  // Rebuilds a label table of the older form, then, unless it has run before, starts in `tasks`
  // the placing of layers and devices from past readings. Failures are only logged.
  void UpgradeTo5_2(const Database& primary, TaskGroup& tasks) const;

 private:
  SensorDataModel(Database sensor, std::string upsert)
      : sensor_(std::move(sensor)), upsert_(std::move(upsert)) {}

  Database sensor_;
  std::string upsert_;  // In the sensor database's dialect.
};

// The label table of the older form, which had an index on the hub alone, becomes the new form.
void MigradeTo5_2_1(const Database& primary);

}  // namespace velmor::admin
