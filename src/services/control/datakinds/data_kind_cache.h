// A stored copy of the data kinds of all the device managers. It is filled at the first reading
// after a start or a purge; kinds that a manager does not deliver then stay as they were.

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/router.h"
#include "platform/storage/storage.h"
#include "services/control/managers/service_client.h"
#include "value/record.h"

namespace velmor::control {

struct TranslatedName {
  std::string language;
  std::string value;

  static constexpr auto kFields =
      Fields(Field("Lang", &TranslatedName::language), Field("Value", &TranslatedName::value));
};

struct DataPoint {
  std::string name;
  std::string type;

  static constexpr auto kFields =
      Fields(Field("Name", &DataPoint::name), Field("Type", &DataPoint::type));
};

// The members of a data kind that the control manager understands.
struct DataKind {
  std::string id;
  std::string name;
  std::vector<TranslatedName> display_name;
  std::string device_type;
  std::string category;
  DataPoint data_point;

  static constexpr auto kFields = Fields(
      Field("Id", &DataKind::id), Field("Name", &DataKind::name),
      Field("DisplayName", &DataKind::display_name), Field("DeviceType", &DataKind::device_type),
      Field("Category", &DataKind::category), Field("DataPoint", &DataKind::data_point));
};

// The most data kinds that one manager may list. Each costs a write of the store at every filling
// and a decoding at every listing, and a manager describes a few dozen; one that lists more is
// refused as a whole, as one whose listing does not decode is.
inline constexpr size_t kMostDataKindsOfManager = 1000;

// All methods may be called from any thread. Lists leave out, and log, what does not decode.
class DataKindCache {
 public:
  // `store` must outlive the cache.
  DataKindCache(storage::Storage& store, std::vector<ServiceClient> managers)
      : store_(store), managers_(std::move(managers)), unheard_(managers_.size()) {}

  // Every kind: as its manager wrote it, as an object, and as a record.
  Result<std::vector<RawJson>> GetJsonDataKinds(const Context& context);
  List GetDataKinds(const Context& context);
  Result<std::vector<DataKind>> GetEntityDataKinds(const Context& context);

  // One kind. An unknown one fails with the code kCodeNotFound, once the managers that could not be
  // reached at the last filling have been asked again; lookups at once share one asking.
  Result<Value> GetDataKind(const Context& context, std::string_view id);
  Result<DataKind> GetEntityDataKind(const Context& context, std::string_view id);

  // Asks one manager now, and stores what it delivers.
  void LoadDataKindsFrom(const Context& context, const ServiceClient& manager);

  // Deletes the kinds that `selects`. If there were any, the next reading asks the managers again.
  Status PurgeDataKindCaches(const Context& context,
                             const std::function<bool(const DataKind&)>& selects);
  void PurgeAllDataKindCaches();

 private:
  void LoadIfNeeded(const Context& context);
  // Asks the managers of these indices at once and stores what they deliver. Needs change_mutex_.
  void AskManagers(const Context& context, const std::vector<size_t>& which);
  void AskUnheardManagers(const Context& context);
  void Upsert(const std::vector<storage::ListItem>& kinds);
  Result<std::vector<storage::ListItem>> ListRows(const Context& context);
  Result<std::string> ReadRow(const Context& context, std::string_view id);

  storage::Storage& store_;
  const std::vector<ServiceClient> managers_;
  std::mutex change_mutex_;  // Held while the store is filled or purged.
  std::atomic<bool> loaded_ = false;
  std::vector<bool> unheard_;          // Of each manager, under change_mutex_.
  std::atomic<uint64_t> askings_ = 0;  // Of the managers, so far.
};

// GET "/datakinds".
void AddDataKindRoutes(const http::Router& api, DataKindCache& cache);

}  // namespace velmor::control
