#include <mutex>
#include <shared_mutex>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/storage/drivers.h"

namespace velmor::storage {
namespace {

class FileStorage : public Storage {
 public:
  FileStorage(std::string folder, std::string place, std::string extension)
      : folder_(std::move(folder)), place_(std::move(place)), extension_(std::move(extension)) {}

  Result<std::vector<std::string>> ListIds() const override {
    const std::shared_lock lock(mutex_);
    std::vector<std::string> ids;
    for (const FolderEntry& file : TRY(Files())) ids.push_back(IdOf(file));
    return ids;
  }

  Result<std::vector<ListItem>> List() const override {
    const std::shared_lock lock(mutex_);
    std::vector<ListItem> items;
    for (const FolderEntry& file : TRY(Files())) {
      std::string body = TRY(ReadEntry(file.name), "failed to read");
      items.push_back({IdOf(file), std::move(body)});
    }
    return items;
  }

  Result<std::string> Read(std::string_view id) const override {
    const std::shared_lock lock(mutex_);
    TRY(ExistingPath(id));
    return TRY(ReadEntry(NameOf(id)), "failed to read");
  }

  Status Create(std::string_view id, std::string_view body) override {
    const KeyedLocks::Held held = TRY(Hold(id));
    const std::lock_guard lock(mutex_);
    if (ExistingPath(id)) return kErrDuplicateId;
    return Write(id, body, /*only_new=*/true);
  }

  Status Update(std::string_view id, std::string_view body) override {
    const KeyedLocks::Held held = TRY(Hold(id));
    const std::lock_guard lock(mutex_);
    TRY(ExistingPath(id));
    return Write(id, body);
  }

  Status Upsert(std::string_view id, std::string_view body) override {
    const KeyedLocks::Held held = TRY(Hold(id));
    const std::lock_guard lock(mutex_);
    return Write(id, body);
  }

  Result<std::string> Modify(std::string_view id, const Edit& edit) override {
    const KeyedLocks::Held held = TRY(Hold(id));
    TRY(ExistingPath(id));
    std::string body = TRY(ReadEntry(NameOf(id)), "failed to read");
    std::string changed = TRY(edit(std::move(body)));
    const std::lock_guard lock(mutex_);
    TRY(ExistingPath(id));  // Removed by another process meanwhile.
    TRY(Write(id, changed));
    return changed;
  }

  Status Delete(std::string_view id) override {
    const KeyedLocks::Held held = TRY(Hold(id));
    const std::lock_guard lock(mutex_);
    const std::string path = TRY(ExistingPath(id));
    TRY(Remove(path), "failed to delete");
    TRY(SyncFolder(folder_), "failed to delete");
    return {};
  }

 private:
  // Every store of the folder in this process takes its file's lock, whatever path named the folder
  // and whatever extension the store gives its files.
  Result<KeyedLocks::Held> Hold(std::string_view id) const {
    return HoldEntry(place_, std::string(id) + extension_);
  }

  Result<std::vector<FolderEntry>> Files() const {
    Result<std::vector<FolderEntry>> listing = ListFolder(folder_);
    if (listing.Is(kErrNotFound)) return std::vector<FolderEntry>();

    std::vector<FolderEntry> files = TRY(std::move(listing), "failed to glob");
    std::erase_if(files, [&](const FolderEntry& file) {
      return !file.name.ends_with(extension_) || FileReplacement::IsScratchName(file.name);
    });
    return files;
  }

  std::string IdOf(const FolderEntry& file) const {
    return std::string(TrimSuffix(file.name, extension_));
  }

  std::string NameOf(std::string_view id) const { return std::string(id) + extension_; }

  // Other programs write some of these folders, such as the trigger manager's: a link there is
  // not followed, and a pipe or a device is never opened, for it could hold the read for good.
  Result<std::string> ReadEntry(std::string_view name) const {
    return ReadSharedFile(folder_, name, kLargestFileEntry);
  }

  // The empty identifier is the file that is named by the extension alone.
  Result<std::string> PathOf(std::string_view id) const {
    const std::string name = NameOf(id);
    // An identifier that is no UTF-8 could not be listed as it is, nor asked for again.
    if (!IsPlainName(id.empty() ? name : id) || !utf8::IsValid(id)) {
      return Errorf("invalid id: {}", Quote(id));
    }
    return JoinPath(folder_, name);
  }

  Result<std::string> ExistingPath(std::string_view id) const {
    Result<std::string> path = PathOf(id);
    if (!path || !FileExists(*path)) return kErrNotFound;
    return path;
  }

  // With `only_new` the file is put in place only if it is still new: another store of the same
  // folder, in this process or another, may make it meanwhile, which fails with kErrDuplicateId.
  // Nothing is written through a link at the name.
  Status Write(std::string_view id, std::string_view body, bool only_new = false) const {
    TRY(PathOf(id));
    if (body.size() > kLargestFileEntry) {
      return Errorf(kErrTooLarge, "failed to write: {} bytes, more than an entry may hold",
                    body.size());
    }
    FileReplacement file = TRY(FileReplacement::BeginBelow(folder_, NameOf(id)), "failed to write");
    TRY(file.Write(body), "failed to write");
    if (!only_new) {
      TRY(file.Commit(), "failed to write");
      return {};
    }
    const Status made = file.CommitNew();
    if (made.Is(kErrExists)) return kErrDuplicateId;
    TRY(made, "failed to write");
    return {};
  }

  const std::string folder_;
  const std::string place_;
  const std::string extension_;
  mutable std::shared_mutex mutex_;
};

}  // namespace

Result<std::unique_ptr<Storage>> OpenFolder(const Parameters& parameters,
                                            const std::string& folder) {
  TRY(MakeFolders(folder), "failed to mkdir");
  std::string place = "file:" + TRY(RealPath(folder), "failed to open");
  return std::make_unique<FileStorage>(folder, std::move(place),
                                       parameters.empty() ? "" : parameters.front());
}

}  // namespace velmor::storage
