#include "services/control/triggers/trigger_store.h"

#include "base/uuid.h"
#include "services/control/replies/errors.h"

namespace velmor::control {
namespace {

using storage::Storage;

Result<Value> DecodeTrigger(std::string_view body) {
  Value trigger = TRY(json::Parse(body));
  if (!trigger.IsObject()) return Error("a trigger must be a JSON object");
  return trigger;
}

}  // namespace

template <typename Work>
auto TriggerStore::WithStore(std::string_view operation, Work work) const
    -> std::invoke_result_t<Work, Storage&> {
  const auto store = TRY(storage::Open(dsn_), "{}: error occurred on open", operation);
  auto outcome = work(*store);
  if (outcome) return outcome;
  const Error& error = outcome.error();
  return error.WithText(fmt::format("{}: error occurred on {}", operation, error));
}

Result<storage::ListItem> TriggerStore::Create(std::string_view body) const {
  return Logged(WithStore("create", [&](Storage& store) -> Result<storage::ListItem> {
    storage::ListItem created{.id = NewId()};
    created.body = TRY(Prepare(created.id, body, nullptr));
    TRY(store.Create(created.id, created.body), "create");
    return created;
  }));
}

Result<std::string> TriggerStore::Modify(std::string_view id, std::string_view body) const {
  return Update(id, body, nullptr);
}

Result<std::string> TriggerStore::ModifyEnable(std::string_view id, std::string_view body,
                                               bool enable) const {
  return Update(id, body, [enable](Value& trigger) { trigger.Set("Enable", enable); });
}

Result<std::string> TriggerStore::ModifyKeyLayer(std::string_view id, std::string_view body,
                                                 std::string_view layer_id) const {
  return Update(id, body, [layer_id](Value& trigger) {
    if (!trigger["KeyCondition"].IsObject()) return;
    trigger.MutableObject()["KeyCondition"].Set("LayerId", layer_id);
  });
}

Status TriggerStore::Restore(std::string_view id, std::string_view stored) const {
  return Logged(WithStore("modify", [&](Storage& store) -> Status {
    TRY(store.Update(id, stored), "update");
    return {};
  }));
}

Result<std::string> TriggerStore::GetAll() const {
  return Logged(WithStore("get", [](Storage& store) -> Result<std::string> {
    List triggers;
    for (const storage::ListItem& file : TRY(store.List(), "list")) {
      triggers.push_back(TRY(json::Parse(file.body), "unmarshal"));
    }
    return TRY(json::Encode(triggers), "marshal");
  }));
}

Result<std::string> TriggerStore::Get(std::string_view id) const {
  return Logged(GetWithoutLogging(id));
}

Result<std::string> TriggerStore::GetWithoutLogging(std::string_view id) const {
  return WithStore(
      "get", [id](Storage& store) -> Result<std::string> { return TRY(store.Read(id), "read"); });
}

Status TriggerStore::Delete(std::string_view id) const {
  return Logged(WithStore("delete", [id](Storage& store) -> Status {
    TRY(store.Delete(id), "deleting trigger");
    return {};
  }));
}

Result<std::string> TriggerStore::Update(std::string_view id, std::string_view body,
                                         const Edit& edit) const {
  return Logged(WithStore("modify", [&](Storage& store) -> Result<std::string> {
    std::string stored = TRY(Prepare(id, body, edit));
    TRY(store.Update(id, stored), "update");
    return stored;
  }));
}

Result<std::string> TriggerStore::Prepare(std::string_view id, std::string_view body,
                                          const Edit& edit) const {
  Value trigger = TRY(DecodeTrigger(body), "unmarshal");
  trigger.Set("Id", id);
  if (edit) edit(trigger);
  TRY(rules_(trigger), "parse");
  return TRY(json::Encode(trigger), "marshal");
}

}  // namespace velmor::control
