// The files of actions and of base properties, which the action manager reads and caches.
//
// All methods may be called from any thread. A failure changes nothing and is logged; what is
// missing is of the kind kErrNotFound. After a change the action manager is told to drop its
// caches: when it is running and does not, a change of what it may have loaded stands and fails
// with kErrCachesKept.

#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "services/control/documents/document_store.h"
#include "services/control/managers/managers.h"

namespace velmor::control {

// An action is stored as it was sent, and is read with its file's identifier as "Id".
class ActionStore {
 public:
  ActionStore(std::string dsn, ActionClient manager)
      : documents_(std::move(dsn)), manager_(std::move(manager)) {}

  // A JSON list, written one action at a time. A file that cannot be read is left out.
  Result<DocumentListing> GetAll() const;

  Result<TextList> GetIds() const;
  Result<size_t> GetCount() const { return TRY(GetIds()).size(); }

  Result<std::string> Get(std::string_view id) const;
  Result<std::string> GetWithoutLogging(std::string_view id) const;

  // The file as it is, whatever it holds.
  Result<std::string> GetStored(std::string_view id) const;

  Status Upsert(std::string_view id, std::string_view body) const;
  // As Upsert(), for an action that must be new: fails with storage::kErrDuplicateId, changing
  // nothing, when it exists, even when another writer has only just made it.
  Status Create(std::string_view id, std::string_view body) const;
  Status Delete(std::string_view id) const;

  // Held by the changes of many actions at once, a feature import and a restore, for their whole
  // length: neither may see the other half done, or an import's revert would delete what a restore
  // has just put in place, and its writes land in a folder that the restore then replaces.
  std::unique_lock<std::mutex> HoldManyChanges() const { return std::unique_lock(many_changes_); }

 private:
  const DocumentStore documents_;
  const ActionClient manager_;
  mutable std::mutex many_changes_;
};

// Fails for an action file below `folder` that the store or the action manager could not read: one
// larger than an entry may be, or that is no object in JSON or YAML. For a folder that came from
// outside, before it takes the place of the actions.
Status CheckActionFiles(std::string_view folder);

// A base property is stored with its "Id" set and its members sorted, and that text is given back.
class BasePropertyStore {
 public:
  BasePropertyStore(std::string dsn, ActionClient manager)
      : documents_(std::move(dsn)), manager_(std::move(manager)) {}

  // A JSON list, written one base property at a time.
  Result<DocumentListing> GetAll() const;

  Result<TextList> GetIds() const;

  // The file as it is.
  Result<std::string> Get(std::string_view id) const;

  // Under a new identifier.
  Result<storage::ListItem> Create(std::string_view body) const;

  Result<std::string> Update(std::string_view id, std::string_view body) const;
  Status Delete(std::string_view id) const;

 private:
  const DocumentStore documents_;
  const ActionClient manager_;
};

}  // namespace velmor::control
