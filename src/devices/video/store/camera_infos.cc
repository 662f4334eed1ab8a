#include "devices/video/store/camera_infos.h"

#include <optional>
#include <tuple>

#include "devices/common/property.h"
#include "devices/common/store/property_store.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

// The key of a camera's passwords follows from its model name and identity, through SHA-1.
constexpr devices::PropertyTable kProperties{.name = "camera_properties",
                                             .key_hash = crypto::Hash::kSha1};

constexpr std::string_view kSelect =
    "SELECT id,ident,device_id,model_name,name,capture_type,store_image,interval,draw_frame,"
    "profile_selected FROM camera_informations";

using InfoRow = std::tuple<int64_t, std::string, std::string, std::string, std::string, int64_t,
                           bool, int64_t, bool, std::string>;

CameraInfo FromRow(InfoRow&& row) {
  auto& [id, ident, device_id, model_name, name, capture_type, store_image, interval, draw_frame,
         profile] = row;
  return {.id = id,
          .ident = std::move(ident),
          .device_id = std::move(device_id),
          .model_name = std::move(model_name),
          .name = std::move(name),
          .capture_type = static_cast<CaptureType>(capture_type),
          .store_image = store_image,
          .interval = interval,
          .draw_bounding_boxes = draw_frame,
          .profile_to_use = std::move(profile),
          .properties = {}};
}

devices::PropertyOwner OwnerOf(const CameraInfo& info) {
  return {info.id, info.model_name, info.ident};
}

Status LoadProperties(const sqlite::Executor& executor, CameraInfo& info) {
  info.properties.clear();
  for (devices::DeviceProperty& stored :
       TRY(devices::LoadProperties(executor, kProperties, OwnerOf(info)))) {
    info.properties.push_back({.name = std::move(stored.name),
                               .display_name = {},
                               .value = std::move(stored.value),
                               .property_type = stored.property_type,
                               .display_type = stored.display_type,
                               .info_id = info.id});
  }
  return {};
}

Status SaveProperties(const sqlite::Connection& transaction, const CameraInfo& info) {
  std::vector<devices::DeviceProperty> properties;
  for (const CameraProperty& property : info.properties) {
    properties.push_back(
        {property.name, property.value, property.property_type, property.display_type, false});
  }
  return devices::SaveProperties(transaction, kProperties, OwnerOf(info), properties);
}

Result<std::optional<CameraInfo>> Find(const sqlite::Executor& executor,
                                       std::string_view device_id) {
  std::optional<InfoRow> row = TRY(executor.Find<InfoRow>(
      fmt::format("{} WHERE device_id=? ORDER BY id LIMIT 1", kSelect), device_id));
  if (!row) return std::optional<CameraInfo>();
  CameraInfo info = FromRow(std::move(*row));
  TRY(LoadProperties(executor, info));
  return std::make_optional(std::move(info));
}

// In the order of the table's columns but the id.
auto Columns(const CameraInfo& info) {
  return std::tuple(info.ident, info.device_id, info.model_name, info.name,
                    static_cast<int64_t>(info.capture_type), info.store_image, info.interval,
                    info.profile_to_use, info.draw_bounding_boxes);
}

Status Insert(const sqlite::Connection& transaction, CameraInfo& info) {
  const auto& [ident, device_id, model_name, name, capture_type, store_image, interval, profile,
               draw_frame] = Columns(info);
  const sqlite::Changes inserted = TRY(transaction.Execute(
      "INSERT INTO camera_informations (ident,device_id,model_name,name,capture_type,"
      "store_image,interval,profile_selected,draw_frame) VALUES (?,?,?,?,?,?,?,?,?)",
      ident, device_id, model_name, name, capture_type, store_image, interval, profile,
      draw_frame));
  info.id = inserted.last_row_id;
  return SaveProperties(transaction, info);
}

Status Overwrite(const sqlite::Connection& transaction, const CameraInfo& info) {
  const auto& [ident, device_id, model_name, name, capture_type, store_image, interval, profile,
               draw_frame] = Columns(info);
  TRY(transaction.Execute(
      "UPDATE camera_informations SET ident=?,device_id=?,model_name=?,name=?,capture_type=?,"
      "store_image=?,interval=?,profile_selected=?,draw_frame=? WHERE id=?",
      ident, device_id, model_name, name, capture_type, store_image, interval, profile, draw_frame,
      info.id));
  // Under the key of the record as it is now.
  return SaveProperties(transaction, info);
}

}  // namespace

Result<std::vector<CameraInfo>> CameraInfoStore::GetAll() const {
  Result<std::vector<CameraInfo>> infos =
      database_.Transact([](sqlite::Connection& connection) -> Result<std::vector<CameraInfo>> {
        std::vector<CameraInfo> all;
        for (InfoRow& row : TRY(connection.All<InfoRow>(fmt::format("{} ORDER BY id", kSelect)))) {
          all.push_back(FromRow(std::move(row)));
          TRY(LoadProperties(connection, all.back()));
        }
        return all;
      });
  if (!infos) log::Error("failed to read the stored camera settings: {}", infos.error());
  return infos;
}

Result<CameraInfo> CameraInfoStore::Get(std::string_view device_id) const {
  std::optional<CameraInfo> info = TRY(Find(database_, device_id));
  if (!info) return devices::kErrDeviceInfoNotFound;
  return std::move(*info);
}

Status CameraInfoStore::Create(CameraInfo& info) const {
  return database_.Transact(
      [&](sqlite::Connection& transaction) { return Insert(transaction, info); });
}

Status CameraInfoStore::Update(const CameraInfo& info) const {
  return database_.Transact([&](sqlite::Connection& transaction) -> Status {
    const std::optional<CameraInfo> stored = TRY(Find(transaction, info.device_id));
    if (!stored) return devices::kErrDeviceInfoNotFound;
    CameraInfo written = info;
    written.id = stored->id;
    return Overwrite(transaction, written);
  });
}

Result<CameraInfo> CameraInfoStore::Save(std::string_view device_id, const CameraInfo& fresh,
                                         const std::function<void(CameraInfo&)>& change) const {
  // The transaction holds the write lock from its start, which puts saves in a row.
  return database_.Transact([&](sqlite::Connection& transaction) -> Result<CameraInfo> {
    std::optional<CameraInfo> stored = TRY(Find(transaction, device_id));
    CameraInfo info = stored ? std::move(*stored) : fresh;
    info.device_id = std::string(device_id);
    change(info);
    TRY(stored ? Overwrite(transaction, info) : Insert(transaction, info));
    return info;
  });
}

Result<CameraInfo> CameraInfoStore::Change(std::string_view device_id,
                                           const std::function<void(CameraInfo&)>& change) const {
  return database_.Transact([&](sqlite::Connection& transaction) -> Result<CameraInfo> {
    std::optional<CameraInfo> stored = TRY(Find(transaction, device_id));
    if (!stored) return devices::kErrDeviceInfoNotFound;
    change(*stored);
    TRY(Overwrite(transaction, *stored));
    return std::move(*stored);
  });
}

Status CameraInfoStore::Delete(std::string_view device_id) const {
  const sqlite::Changes deleted =
      TRY(database_.Execute("DELETE FROM camera_informations WHERE device_id=?", device_id));
  if (deleted.rows == 0) return devices::kErrDeviceInfoNotFound;
  return {};
}

}  // namespace velmor::video
