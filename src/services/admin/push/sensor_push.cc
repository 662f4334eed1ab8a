#include "services/admin/push/sensor_push.h"

#include <algorithm>

#include "base/crypto/digest.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/coordinator/client.h"
#include "platform/installation/identifier_map.h"
#include "platform/readings/store_reader.h"
#include "services/admin/federation/node_registration.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/sensors/sensor_labels.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr mode_t kPushFileMode = 0644;
// The record of the last push is a few hundred bytes.
constexpr uint64_t kLargestRecord = 64 * 1024;

using readings::Selection;

// The row that the store keeps under `id`, if any.
Result<std::optional<readings::Row>> RowOf(const Context& context,
                                           const readings::StoreReader& store, int64_t id) {
  readings::Scan scan = TRY(store.Select(context, {.after_id = id - 1, .up_to_id = id}));
  std::vector<readings::Row> rows = TRY(scan.NextBatch(context));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Whether `store` is the one from which `last` was sent. A store that has given fewer identifiers
// than were sent is a new file, and one whose row under the last identifier sent is another
// reading was put back to an earlier copy. A row that is gone has been pruned, which leaves the
// store what it was.
Result<bool> SameStore(const Context& context, const readings::StoreReader& store,
                       const ExecRecord& last, int64_t last_given) {
  if (*last.last_row_id > last_given) return false;
  if (*last.last_row_id == 0 || last.last_row_timestamp.empty()) return true;
  const std::optional<readings::Row> row = TRY(RowOf(context, store, *last.last_row_id));
  return !row ||
         (row->timestamp == last.last_row_timestamp && row->data_id == last.last_row_data_id);
}

// The rows after those that `last` sent, up to `last_given`.
Result<Selection> RowsToSend(const Context& context, const readings::StoreReader& store,
                             const ExecRecord& last, int64_t last_given) {
  // A record of an earlier version, which sent by time stamp: the rows from its time, counted
  // from the first identifier so that a long backlog goes in parts as any other.
  if (!last.last_row_id) {
    return Selection{.start = last.exec_time, .after_id = 0, .up_to_id = last_given};
  }
  const bool same = TRY(SameStore(context, store, last, last_given));
  return Selection{.after_id = same ? *last.last_row_id : 0, .up_to_id = last_given};
}

void LogSkippedRow(const readings::Row& row, const Error& error) {
  ServiceLog()->Println({fmt::format("sensor push skipped row {}, {}", row.id, error.Text())});
}

}  // namespace

Time FirstPushStart() { return Time::FromCivil({.year = 2020, .month = 1, .day = 1}, Zone::Utc()); }

std::optional<std::string> SensorPush::WriteLabelDocument(const Context& context) {
  const auto merged = [&]() -> Result<std::string> {
    const std::string layout = TRY(settings_.control_layout(context));
    const std::vector<LayoutArea> areas = TRY(json::Decode<std::vector<LayoutArea>>(layout));
    // The control manager writes the map into the action manager's folder, which actions write
    // too: a pipe at its name would hold this push, and every later one, for good.
    const std::string& names = settings_.identifier_map;
    Value document = TRY(json::Parse(TRY(ReadSharedFile(
        FolderName(names), BaseName(names), installation::IdentifierMap::kMaxFileSize))));
    if (!document.IsObject()) {
      return Errorf("{} does not hold a JSON object", settings_.identifier_map);
    }
    document.Set("Areas", TRY(ToValue(areas)));
    // Keys are written sorted, so that the same labels always give the same bytes.
    std::string bytes = TRY(json::Encode(document));
    // It lies beside the map, where a link at its name would have it written over the link's
    // target.
    const std::string& labels = settings_.label_document;
    FileReplacement file =
        TRY(FileReplacement::BeginBelow(FolderName(labels), BaseName(labels), kPushFileMode));
    TRY(file.Write(bytes));
    TRY(file.Commit());
    return bytes;
  }();
  if (!merged) {
    ServiceLog()->Println({"mergeMetadataAndWriteToFile: ", merged.error().Text()});
    return std::nullopt;
  }
  return crypto::HexDigest(crypto::Hash::kSha256, *merged);
}

Status SensorPush::Run(const Context& context) {
  const std::unique_lock lock(running_, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  if (settings_.containers_ready && !settings_.containers_ready()) return {};

  const Result<installation::ControlManagerConfig> config =
      installation::LoadControlManagerConfig(settings_.control_settings);
  if (!config) {
    ServiceLog()->Println({"fail to read wcm.config, ", config.error().Text()});
    return config.error();
  }
  const std::string& host = config->coordinator.host;
  if (host.empty()) return {};

  if (last_.host.empty()) {
    const Result<ExecRecord> kept = [&]() -> Result<ExecRecord> {
      // The service's folder may lie where others write, such as the repository in the hub
      // account's home: a link at the record's name is no record, and leads no write elsewhere.
      const std::string& record = settings_.record_file;
      return json::Decode<ExecRecord>(
          TRY(ReadSharedFile(FolderName(record), BaseName(record), kLargestRecord)));
    }();
    if (kept && kept->host == host) last_ = *kept;
  }
  if (last_.host != host) {
    last_ = {.host = host, .exec_time = FirstPushStart(), .last_row_id = 0};
  }

  ExecRecord current = last_;
  current.exec_time = settings_.now().Utc();
  if (std::optional<std::string> hash = WriteLabelDocument(context)) current.meta_hash = *hash;
  const bool labels_due = !current.meta_hash.empty() && current.meta_hash != last_.meta_hash;

  coordinator::Client client(host, config->server_id, settings_.peer);
  client.SetSkippedRow(LogSkippedRow);
  const readings::StoreReader store =
      TRY(readings::StoreReader::Open(settings_.reading_store, {.read_only = true}));
  // Rows committed from now on wait for the next run.
  const int64_t last_given = TRY(store.LastGivenId());
  Selection rows = TRY(RowsToSend(context, store, last_, last_given));

  // A backlog that one call could not send within its time limit, as after a long outage over a
  // slow link, would fail at every run and never move on: it goes in parts, and each part that is
  // through is recorded, so that a run cut short keeps what it sent.
  const int64_t per_call = std::max<int64_t>(settings_.rows_per_call, 1);
  while (rows.after_id && last_given - *rows.after_id > per_call) {
    Selection part = rows;
    part.up_to_id = *rows.after_id + per_call;
    TRY(SensorPushInsertUpsert(context.WithTimeout(settings_.timeout), client, store, true, part));
    ExecRecord sent = last_;
    sent.exec_time = current.exec_time;
    TRY(MarkLastRow(context, store, *part.up_to_id, sent));
    Save(sent);
    rows.after_id = part.up_to_id;
  }

  TRY(MarkLastRow(context, store, last_given, current));
  const Context limited = context.WithTimeout(settings_.timeout);
  if (!rows.after_id || *rows.after_id < *rows.up_to_id) {
    TRY(SensorPushInsertUpsert(limited, client, store, true, rows));
  }
  if (labels_due) TRY(SensorPushUploadLabels(limited, client, settings_.label_document));
  Save(current);
  return {};
}

Status SensorPush::MarkLastRow(const Context& context, const readings::StoreReader& store,
                               int64_t last_row_id, ExecRecord& record) {
  record.last_row_id = last_row_id;
  // What tells this store apart from one put back in its place by the next run.
  const std::optional<readings::Row> last_row = TRY(RowOf(context, store, last_row_id));
  record.last_row_timestamp = last_row ? last_row->timestamp : std::string();
  record.last_row_data_id = last_row ? last_row->data_id : std::string();
  return {};
}

void SensorPush::Save(const ExecRecord& record) {
  const Status saved = [&]() -> Status {
    const std::string text = TRY(json::Encode(record));
    const std::string& path = settings_.record_file;
    FileReplacement file =
        TRY(FileReplacement::BeginBelow(FolderName(path), BaseName(path), kPushFileMode));
    TRY(file.Write(text));
    return file.Commit();
  }();
  if (!saved) ServiceLog()->Println({"save exec record: ", saved.error().Text()});
  last_ = record;
}

}  // namespace velmor::admin
