// The files of one kind of trigger, which the trigger manager reads. The store never asks it to
// reload them.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/control/documents/document_store.h"
#include "services/control/triggers/trigger_rules.h"

namespace velmor::control {

// A `body` is a whole trigger. It is stored, once it has passed the rules, with its "Id" set and
// its members sorted, and that text is given back. All methods may be called from any thread. A
// failure changes nothing and is logged; a missing trigger is of the kind kErrNotFound.
inline constexpr ErrorKind kErrChangedSince{"changed by another request since"};

class TriggerStore {
 public:
  using Rules = Status (*)(const Value& trigger);
  using Edit = std::function<void(Value& trigger)>;

  TriggerStore(std::string dsn, Rules rules) : documents_(std::move(dsn)), rules_(rules) {}

  // Under a new identifier.
  Result<storage::ListItem> Create(std::string_view body) const;

  Result<std::string> Modify(std::string_view id, std::string_view body) const;

  // These change the trigger as it is stored when they change it, so that a change or a deletion
  // at the same time is never undone.
  Result<std::string> ModifyEnable(std::string_view id, bool enable) const;
  // Points the key condition, if there is one, at another layer.
  Result<std::string> ModifyKeyLayer(std::string_view id, std::string_view layer_id) const;

  // Takes back a change that gave `left`, by letting `undo` edit the trigger, but only while it is
  // still as that change left it: a change made since stays, and this fails with
  // kErrChangedSince.
  Status Undo(std::string_view id, std::string_view left, const Edit& undo) const;

  // A JSON list, in the order of the files' names, written one document at a time.
  Result<DocumentListing> GetAll() const;

  // The file as it is.
  Result<std::string> Get(std::string_view id) const;
  Result<std::string> GetWithoutLogging(std::string_view id) const;

  Status Delete(std::string_view id) const;

 private:
  Result<std::string> Update(std::string_view id, std::string_view body) const;
  Result<std::string> Change(std::string_view id, const Edit& edit) const;
  Result<std::string> Prepare(std::string_view id, std::string_view body, const Edit& edit) const;

  const DocumentStore documents_;
  const Rules rules_;
};

}  // namespace velmor::control
