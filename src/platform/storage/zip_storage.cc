#include "base/archive/zip_reader.h"
#include "base/file.h"
#include "platform/storage/drivers.h"

namespace velmor::storage {
namespace {

class ZipStorage : public Storage {
 public:
  explicit ZipStorage(std::string path) : path_(std::move(path)) {}

  Result<std::vector<std::string>> ListIds() const override {
    std::vector<std::string> ids;
    if (!FileExists(path_)) return ids;

    archive::ZipReader zip = TRY(archive::ZipReader::Open(path_), "failed to open");
    while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next(), "failed to open")) {
      if (!entry->is_folder) ids.push_back(entry->name);
    }
    return ids;
  }

  Result<std::vector<ListItem>> List() const override {
    std::vector<ListItem> items;
    if (!FileExists(path_)) return items;

    archive::ZipReader zip = TRY(archive::ZipReader::Open(path_), "failed to open zip");
    while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next(), "failed to open")) {
      if (entry->is_folder) continue;
      std::string body = TRY(ReadAll(zip, kLargestFileEntry), "failed to read");
      items.push_back({entry->name, std::move(body)});
    }
    return items;
  }

  Result<std::string> Read(std::string_view id) const override {
    if (!FileExists(path_)) return kErrNotFound;

    archive::ZipReader zip = TRY(archive::ZipReader::Open(path_), "failed to open zip");
    const Result<archive::ZipEntry> entry = zip.Find(id);
    if (entry.Is(kErrNotFound)) return kErrNotFound;
    TRY(entry, "failed to open");
    return TRY(ReadAll(zip, kLargestFileEntry), "failed to read");
  }

  Status Create(std::string_view, std::string_view) override { return kErrNotImplemented; }
  Status Update(std::string_view, std::string_view) override { return kErrNotImplemented; }
  Status Upsert(std::string_view, std::string_view) override { return kErrNotImplemented; }
  Status Delete(std::string_view) override { return kErrNotImplemented; }

 private:
  const std::string path_;
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenZip(const Parameters& /*parameters*/,
                                         const std::string& path) {
  return std::make_unique<ZipStorage>(path);
}

}  // namespace velmor::storage
