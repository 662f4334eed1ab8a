// The hub's push of its readings and labels to the coordinator that "wcm.config" names. Each run
// sends the readings stored since the end of the last successful run's window, by time stamp, and
// the labels (the names of areas, layers, devices and kinds, and the layout tree) when they have
// changed since they were last sent. The window moves on only once everything went through, so
// a failure never skips a reading; the coordinator keeps one row per hub and row, so a reading sent
// twice is stored once.

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/time.h"
#include "platform/installation/hub_settings.h"
#include "value/record.h"

namespace velmor::admin {

// The last successful run, kept in "sensorpushexec.json".
struct ExecRecord {
  std::string host;
  Time exec_time;  // The end of the window that was sent; the next one starts here.
  std::string meta_hash;

  static constexpr auto kFields =
      Fields(Field("host", &ExecRecord::host), Field("execTime", &ExecRecord::exec_time),
             Field("metaHash", &ExecRecord::meta_hash));

  bool DidRun() const { return !exec_time.IsZero(); }
};

// Where a window starts for a coordinator that has had nothing yet.
Time FirstPushStart();

// Readings are sent up to this long before the run: one committed just after the run began, with
// an earlier time stamp, still falls into the next window.
inline constexpr Duration kPushLag = std::chrono::seconds(10);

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

  SensorPushSettings settings_;
  std::mutex running_;
  ExecRecord last_;  // Only touched by the run that holds `running_`.
};

}  // namespace velmor::admin
