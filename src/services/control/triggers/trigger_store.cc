#include "services/control/triggers/trigger_store.h"

#include "base/uuid.h"
#include "services/control/replies/errors.h"

namespace velmor::control {

using storage::Storage;

Result<storage::ListItem> TriggerStore::Create(std::string_view body) const {
  return Logged(documents_.With("create", [&](Storage& store) -> Result<storage::ListItem> {
    storage::ListItem created{.id = NewId()};
    created.body = TRY(Prepare(created.id, body, nullptr));
    TRY(store.Create(created.id, created.body), "create");
    return created;
  }));
}

Result<std::string> TriggerStore::Modify(std::string_view id, std::string_view body) const {
  return Update(id, body);
}

Result<std::string> TriggerStore::ModifyEnable(std::string_view id, bool enable) const {
  return Change(id, [enable](Value& trigger) { trigger.Set("Enable", enable); });
}

Result<std::string> TriggerStore::ModifyKeyLayer(std::string_view id,
                                                 std::string_view layer_id) const {
  return Change(id, [layer_id](Value& trigger) {
    if (!trigger["KeyCondition"].IsObject()) return;
    trigger.MutableObject()["KeyCondition"].Set("LayerId", layer_id);
  });
}

Status TriggerStore::Undo(std::string_view id, std::string_view left, const Edit& undo) const {
  return Logged(documents_.With("modify", [&](Storage& store) -> Status {
    TRY(store.Modify(id,
                     [&](std::string body) -> Result<std::string> {
                       if (body != left) return Error(kErrChangedSince);
                       return Prepare(id, body, undo);
                     }),
        "update");
    return {};
  }));
}

Result<DocumentListing> TriggerStore::GetAll() const {
  return Logged(documents_.GetAll(ParseEngineDocument, LogSkipped("trigger")));
}

Result<std::string> TriggerStore::Get(std::string_view id) const {
  return Logged(GetWithoutLogging(id));
}

Result<std::string> TriggerStore::GetWithoutLogging(std::string_view id) const {
  return documents_.Get(id);
}

Status TriggerStore::Delete(std::string_view id) const {
  return Logged(documents_.Delete(id, "trigger"));
}

Result<std::string> TriggerStore::Update(std::string_view id, std::string_view body) const {
  return Logged(documents_.With("modify", [&](Storage& store) -> Result<std::string> {
    std::string stored = TRY(Prepare(id, body, nullptr));
    TRY(store.Update(id, stored), "update");
    return stored;
  }));
}

Result<std::string> TriggerStore::Change(std::string_view id, const Edit& edit) const {
  return Logged(documents_.With("modify", [&](Storage& store) -> Result<std::string> {
    return TRY(store.Modify(id, [&](std::string body) { return Prepare(id, body, edit); }),
               "update");
  }));
}

Result<std::string> TriggerStore::Prepare(std::string_view id, std::string_view body,
                                          const Edit& edit) const {
  Value trigger = TRY(ParseDocument(body), "unmarshal");
  trigger.Set("Id", id);
  if (edit) edit(trigger);
  TRY(rules_(trigger), "parse");
  return TRY(json::Encode(trigger), "marshal");
}

}  // namespace velmor::control
