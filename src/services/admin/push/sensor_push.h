// The hub's push of its readings and labels to the coordinator that "wcm.config" names. Each run
// sends the readings stored since the last successful run, chosen by their row identifiers, which
// the store gives in increasing order and never twice: a reading is sent however old its time stamp
// is when it is stored; a store that is not the one the last run read from (a new file, or one put
// back to an earlier copy) is sent whole. A row whose time stamp does not read is logged and left
// out. Then it sends the labels (the names of areas, layers, devices and kinds,
// and the layout tree) when they have changed since they were last sent. The record of the last run
// moves on only once everything went through, so a failure never skips a reading; the coordinator
// keeps one row per hub and row, so a reading sent twice is stored once. A long backlog goes in
// parts of a bounded number of rows, and the record moves on after each part but the last.

#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/time.h"
#include "net/http/client/client.h"
#include "platform/installation/hub_settings.h"
#include "platform/readings/store_reader.h"
#include "value/record.h"

namespace velmor::admin {

// The last successful run, kept in "sensorpushexec.json".
struct ExecRecord {
  std::string host;
  Time exec_time;  // When the run began.
  std::string meta_hash;
  // The highest row identifier of the store when the run began; every row up to it has been sent.
  // Records written before rows were chosen by identifier lack it: the run after one of those sends
  // what has a time stamp from `exec_time` on.
  std::optional<int64_t> last_row_id;
  // The time stamp and data identifier of the row `last_row_id` when it was sent: a store put back
  // to an earlier copy gives the identifiers sent already to new readings, which the row that is
  // found there under it then tells apart.
  std::string last_row_timestamp;
  std::string last_row_data_id;

  static constexpr auto kFields =
      Fields(Field("host", &ExecRecord::host), Field("execTime", &ExecRecord::exec_time),
             Field("metaHash", &ExecRecord::meta_hash),
             Field("lastRowId", &ExecRecord::last_row_id).OmitEmpty(),
             Field("lastRowTimestamp", &ExecRecord::last_row_timestamp).OmitEmpty(),
             Field("lastRowDataId", &ExecRecord::last_row_data_id).OmitEmpty());

  bool DidRun() const { return !exec_time.IsZero(); }
};

// Where a window starts for a coordinator that has had nothing yet.
Time FirstPushStart();

struct SensorPushSettings {
  std::string record_file;       // "sensorpushexec.json".
  std::string reading_store;     // The trigger manager's "sensordata.db".
  std::string identifier_map;    // "idmap.json".
  std::string label_document;    // "idmapLayout.json", written by the run.
  std::string control_settings;  // "wcm.config".
  // Whether the hub's containers are set up; runs wait until they are.
  std::function<bool()> containers_ready;
  // The control manager's layout: its JSON list of areas.
  std::function<Result<std::string>(const Context&)> control_layout;
  // For each call to the coordinator.
  Duration timeout = std::chrono::minutes(5);
  // The most rows that one call sends: a longer backlog goes in parts of this many, each recorded
  // once it is through.
  int64_t rows_per_call = 50'000;
  // Of the client of the coordinator: its bounds, its trust and the redirects it follows.
  http::ClientOptions peer;
  std::function<Time()> now = [] { return Time::Now(); };
};

// One per process. Runs never overlap: one that finds another running returns at once.
class SensorPush {
 public:
  explicit SensorPush(SensorPushSettings settings) : settings_(std::move(settings)) {}

  // One run; no error when it was skipped or had nothing to do.
  Status Run(const Context& context);

 private:
  // Writes the label document and gives its hash; logs and gives none when it cannot.
  std::optional<std::string> WriteLabelDocument(const Context& context);
  // Notes in `record` that the rows up to `last_row_id` have been sent.
  static Status MarkLastRow(const Context& context, const readings::StoreReader& store,
                            int64_t last_row_id, ExecRecord& record);
  // Keeps `record` as the last run's, in memory and, if it can, in its file.
  void Save(const ExecRecord& record);

  SensorPushSettings settings_;
  std::mutex running_;
  ExecRecord last_;  // Only touched by the run that holds `running_`.
};

}  // namespace velmor::admin
