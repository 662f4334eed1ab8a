// The hub's side of the exchange with its coordinator, the administration service of another
// installation: it pushes readings and labels there, and queries the readings of all hubs.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/sqlite/row.h"
#include "base/time.h"
#include "net/http/client/client.h"
#include "platform/readings/store_reader.h"
#include "value/json.h"

namespace velmor::coordinator {

// A reading as the coordinator keeps it, known there by its hub and its row on that hub.
struct SensorData {
  uint64_t id = 0;  // The coordinator's own row number.
  std::string hub_id;
  uint64_t row_id = 0;
  std::string area_id;
  std::string layer_id;
  std::string kind_id;
  Time timestamp;
  std::string data;
  std::string data_type;
  std::string data_id;
  std::string virtual_device_id;
  std::string physical_device_id;

  static constexpr auto kFields =
      Fields(Field("id", &SensorData::id).OmitEmpty(), Field("hubId", &SensorData::hub_id),
             Field("rowId", &SensorData::row_id), Field("areaId", &SensorData::area_id),
             Field("layerId", &SensorData::layer_id), Field("kindId", &SensorData::kind_id),
             Field("timestamp", &SensorData::timestamp), Field("data", &SensorData::data),
             Field("dataType", &SensorData::data_type), Field("dataId", &SensorData::data_id),
             Field("virtualDeviceId", &SensorData::virtual_device_id),
             Field("physicalDeviceId", &SensorData::physical_device_id));
  // The columns of the coordinator's table "sensor_data".
  static constexpr std::tuple kColumns{
      sqlite::Column("id", &SensorData::id),
      sqlite::Column("hub_id", &SensorData::hub_id),
      sqlite::Column("row_id", &SensorData::row_id, "bigint"),
      sqlite::Column("area_id", &SensorData::area_id),
      sqlite::Column("layer_id", &SensorData::layer_id),
      sqlite::Column("kind_id", &SensorData::kind_id),
      sqlite::Column("timestamp", &SensorData::timestamp),
      sqlite::Column("data", &SensorData::data, "text"),
      sqlite::Column("data_type", &SensorData::data_type),
      sqlite::Column("data_id", &SensorData::data_id),
      sqlite::Column("virtual_device_id", &SensorData::virtual_device_id),
      sqlite::Column("physical_device_id", &SensorData::physical_device_id)};
};

struct SensorDataListOption {
  std::optional<Time> start;
  std::optional<Time> end;
  int64_t offset = 0;
  int64_t limit = 0;
  int64_t last_records = 0;
  std::string hub_id;
  std::string area_id;
  std::string layer_id;
  std::string virtual_device_id;
  std::string physical_device_id;
  bool order_by_id = false;

  static constexpr auto kFields =
      Fields(Field("start", &SensorDataListOption::start).OmitEmpty(),
             Field("end", &SensorDataListOption::end).OmitEmpty(),
             Field("offset", &SensorDataListOption::offset).OmitEmpty(),
             Field("limit", &SensorDataListOption::limit).OmitEmpty(),
             Field("lastRecords", &SensorDataListOption::last_records).OmitEmpty(),
             Field("hubId", &SensorDataListOption::hub_id).OmitEmpty(),
             Field("areaId", &SensorDataListOption::area_id).OmitEmpty(),
             Field("layerId", &SensorDataListOption::layer_id).OmitEmpty(),
             Field("virtualDeviceId", &SensorDataListOption::virtual_device_id).OmitEmpty(),
             Field("physicalDeviceId", &SensorDataListOption::physical_device_id).OmitEmpty(),
             Field("orderById", &SensorDataListOption::order_by_id).OmitEmpty());
};

// Told of a row that is left out of a push because it cannot be read, and why.
using SkippedRow = std::function<void(const readings::Row& row, const Error& error)>;

// A body of the coordinator's that comes slower than this fails the call, unless the caller's
// options name a rate of their own: a coordinator, or whatever answers at its address, that stops
// in the middle of a reply would otherwise hold the caller's work for as long as it liked.
inline constexpr http::MinimumRate kCoordinatorMinimumRate{.bytes = 1024,
                                                           .window = std::chrono::seconds(30)};
// How long after the last byte of a request a Client waits for the head of the reply, when its
// options bound neither the whole call nor this wait.
inline constexpr Duration kCoordinatorReplyTimeout = std::chrono::minutes(2);

// The options of a client that calls the coordinator under a one-time token or the hub's password,
// with those of `options` otherwise: it keeps the cookies of the coordinator's session, follows a
// redirect only to the same host and port over HTTPS, and takes no body slower than
// kCoordinatorMinimumRate unless `options` name another rate. A token holds for minutes and speaks
// for every hub of the coordinator; a redirect to another server, or to plain HTTP, would hand it
// on.
http::ClientOptions CoordinatorOptions(http::ClientOptions options = {});

// Made for one push run or one query. The coordinator's certificate must be under the system's
// roots unless `options` trust another. A call has no time limit but its context's and those of
// `options`, made CoordinatorOptions(), whose reply limit and minimum rate hold for every call;
// when `options` bound no whole call, the head of each reply must come within
// kCoordinatorReplyTimeout of the request's last byte.
// Besides those of the transport it fails with "http status code: 502 Bad Gateway", or with "bad
// response: CODE, MESSAGE" for a refusal that the coordinator wraps in a status of 200. A push that
// is answered by anything but an envelope fails with "invalid response type".
class Client {
 public:
  // Follows the hub's proxy settings or, when those are unusable, the environment's.
  Client(std::string_view url, std::string hub_id, http::ClientOptions options = {});

  const std::string& HubId() const { return hub_id_; }
  void SetProxy(http::ProxyChooser proxy) { proxy_ = std::move(proxy); }
  // With it, a row whose time stamp does not read is handed to `skipped` and left out of the
  // readings sent; without it, such a row fails the push.
  void SetSkippedRow(SkippedRow skipped) { skipped_ = std::move(skipped); }

  // Both send the selected rows of `store`, in the order of their insertion, as a stream.
  Status InsertSensorData(const Context& context, const readings::StoreReader& store,
                          const readings::Selection& rows) const;
  Status UpsertSensorData(const Context& context, const readings::StoreReader& store,
                          const readings::Selection& rows) const;

  // `labels` is anything that JSON can hold.
  template <typename Labels>
  Status UpsertSensorLabels(const Context& context, const Labels& labels) const {
    return Post(context, "api/upsertSensorLabels", "application/json", TRY(json::Encode(labels)));
  }

  // Hands each row to `visit` as it arrives, until the first error. A row longer than the reply
  // limit of the options fails with kErrTooLarge.
  Status QuerySensorData(const Context& context, const SensorDataListOption& options,
                         const std::function<Status(const SensorData&)>& visit) const;

 private:
  Status Upload(const Context& context, std::string_view path, const readings::StoreReader& store,
                const readings::Selection& selection) const;
  Status Post(const Context& context, std::string_view path, std::string_view content_type,
              http::RequestBody body) const;

  // Gives a successful reply with its body unread, or nothing when that was an envelope.
  Result<std::optional<http::StreamedReply>> Call(const Context& context, std::string_view path,
                                                  http::ClientRequest request) const;

  std::string base_url_;
  std::string hub_id_;
  http::ProxyChooser proxy_;
  SkippedRow skipped_;
  size_t row_limit_;  // The most that one row of a query may hold.
  bool whole_call_bounded_;
  http::Client http_;
};

}  // namespace velmor::coordinator
