#include "services/control/blobs/blob_store.h"

#include "base/uuid.h"
#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {
namespace {

constexpr std::string_view kResource = "blob";

struct BlobRow {
  std::string id;
  sqlite::Blob metadata_json;
  std::string created_at;
  std::string updated_at;
  std::string mime;
  sqlite::Blob data;

  static constexpr std::tuple kColumns{&BlobRow::id,         &BlobRow::metadata_json,
                                       &BlobRow::created_at, &BlobRow::updated_at,
                                       &BlobRow::mime,       &BlobRow::data};
};

template <typename... Values>
Result<std::vector<LayoutBlob>> Select(const sqlite::Database& database, std::string_view rest,
                                       const Values&... values) {
  const std::string sql = fmt::format(
      "SELECT blob_id, metadata_json, created_at, updated_at, mime, data FROM Blobs {}", rest);
  std::vector<LayoutBlob> blobs;
  for (BlobRow& row : TRY(database.All<BlobRow>(sql, values...))) {
    LayoutBlob& blob = blobs.emplace_back();
    blob.id = std::move(row.id);
    blob.metadata = TRY(json::Decode<Object>(row.metadata_json.bytes));
    blob.created = TRY(ParseRfc3339(row.created_at));
    blob.updated = TRY(ParseRfc3339(row.updated_at));
    blob.content = {std::move(row.mime), std::move(row.data.bytes)};
  }
  return blobs;
}

Status Write(const sqlite::Database& database, std::string_view sql, const LayoutBlob& blob) {
  const std::string metadata = TRY(json::Encode(blob.metadata));
  const BlobRow row{.id = blob.id,
                    .metadata_json = {metadata},
                    .created_at = FormatRfc3339FixedNano(blob.created),
                    .updated_at = FormatRfc3339FixedNano(blob.updated),
                    .mime = blob.content.mime,
                    .data = {blob.content.data}};
  TRY(database.Execute(sql, row));
  return {};
}

}  // namespace

Result<LayoutBlob> BlobStore::Create(BlobContent content, Object metadata) {
  constexpr std::string_view kInsert =
      "INSERT INTO Blobs (blob_id, metadata_json, created_at, updated_at, mime, data)"
      " VALUES (?, ?, ?, ?, ?, ?)";
  LayoutBlob blob{.id = "blob-" + Uuid::Random().ToString(), .metadata = std::move(metadata)};
  TRY(blob.Apply({.content = std::move(content)}, Time::Now()));
  TRY(ForClients(Write(database_, kInsert, blob), kResource));
  return blob;
}

Result<std::vector<std::string>> BlobStore::Ids() const {
  return ForClients(database_.All<std::string>("SELECT blob_id FROM Blobs ORDER BY id"), kResource);
}

Result<LayoutBlob> BlobStore::Get(std::string_view id) const {
  auto found = TRY(ForClients(Select(database_, "WHERE blob_id = ?", id), kResource));
  if (found.empty()) return ResourceNotFound(kResource, id);
  return std::move(found.front());
}

Result<LayoutBlob> BlobStore::Modify(std::string_view id, const BlobChange& change) {
  constexpr std::string_view kUpdate =
      "UPDATE Blobs SET metadata_json = ?2, created_at = ?3, updated_at = ?4, mime = ?5, data = ?6"
      " WHERE blob_id = ?1";
  const std::lock_guard lock(modify_mutex_);
  LayoutBlob blob = TRY(Get(id));
  TRY(blob.Apply(change, Time::Now()));
  TRY(ForClients(Write(database_, kUpdate, blob), kResource));
  return blob;
}

Status BlobStore::Delete(std::string_view id) {
  TRY(ForClients(database_.Execute("DELETE FROM Blobs WHERE blob_id = ?", id), kResource));
  return {};
}

}  // namespace velmor::control
