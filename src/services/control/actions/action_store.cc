#include "services/control/actions/action_store.h"

#include "base/uuid.h"

namespace velmor::control {
namespace {

using storage::ListItem;
using storage::Storage;

Result<RawJson> WithActionId(std::string_view id, std::string_view stored) {
  Value action = TRY(ParseDocument(stored), "convert json to action");
  action.Set("Id", id);
  return RawJson(TRY(json::Encode(action), "convert action to json"));
}

Result<std::string> ShowAction(std::string_view id, std::string_view stored) {
  return TRY(WithActionId(id, stored), "replace action id").text;
}

Result<std::string> PrepareBaseProperty(std::string_view id, std::string_view body) {
  Value property = TRY(ParseDocument(body), "unmarshal");
  property.Set("Id", id);
  return TRY(json::Encode(property), "marshal");
}

}  // namespace

Result<std::string> ActionStore::GetAll() const {
  std::vector<RawJson> actions;
  for (const ListItem& file : TRY(Logged(documents_.GetFiles()))) {
    Result<RawJson> action = WithActionId(file.id, file.body);
    if (!action) log::Error("Replacing action id field for {}: {}", file.id, action.error());
    actions.push_back(TRY(std::move(action), "replace action id"));
  }
  return json::Encode(actions);
}

Result<TextList> ActionStore::GetIds() const { return Logged(documents_.GetIds()); }

Result<std::string> ActionStore::Get(std::string_view id) const {
  return ShowAction(id, TRY(GetStored(id)));
}

Result<std::string> ActionStore::GetWithoutLogging(std::string_view id) const {
  return ShowAction(id, TRY(documents_.Get(id)));
}

Result<std::string> ActionStore::GetStored(std::string_view id) const {
  return Logged(documents_.Get(id));
}

Status ActionStore::Upsert(std::string_view id, std::string_view body) const {
  TRY(Logged(documents_.Upsert(id, body)));
  manager_.AnnounceChange();
  return {};
}

Status ActionStore::Delete(std::string_view id) const {
  TRY(Logged(documents_.Delete(id, "action")));
  manager_.AnnounceChange();
  return {};
}

Result<std::string> BasePropertyStore::GetAll() const { return Logged(documents_.GetAll()); }

Result<TextList> BasePropertyStore::GetIds() const { return Logged(documents_.GetIds()); }

Result<std::string> BasePropertyStore::Get(std::string_view id) const {
  return Logged(documents_.Get(id));
}

Result<ListItem> BasePropertyStore::Create(std::string_view body) const {
  ListItem created{.id = NewId()};
  TRY(Logged(documents_.With("create", [&](Storage& store) -> Status {
    created.body = TRY(PrepareBaseProperty(created.id, body));
    TRY(store.Create(created.id, created.body), "create");
    return {};
  })));
  manager_.AnnounceChange();
  return created;
}

Result<std::string> BasePropertyStore::Update(std::string_view id, std::string_view body) const {
  std::string stored;
  TRY(Logged(documents_.With("modify", [&](Storage& store) -> Status {
    stored = TRY(PrepareBaseProperty(id, body));
    TRY(store.Update(id, stored), "update");
    return {};
  })));
  manager_.AnnounceChange();
  return stored;
}

Status BasePropertyStore::Delete(std::string_view id) const {
  TRY(Logged(documents_.Delete(id, "baseproperty")));
  manager_.AnnounceChange();
  return {};
}

}  // namespace velmor::control
