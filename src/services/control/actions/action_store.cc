#include "services/control/actions/action_store.h"

#include "base/file.h"
#include "base/path.h"
#include "base/uuid.h"

namespace velmor::control {
namespace {

using storage::ListItem;
using storage::Storage;

Result<RawJson> WithActionId(std::string_view id, Value action) {
  action.Set("Id", id);
  return RawJson(TRY(json::Encode(action), "convert action to json"));
}

// The action manager reads a file by its first byte as JSON or YAML, and so does the listing.
Result<Value> ParseAction(std::string_view stored) {
  return TRY(ParseEngineDocument(stored), "convert json to action");
}

Result<std::string> ShowAction(std::string_view id, std::string_view stored) {
  const auto shown = [&]() -> Result<RawJson> {
    return WithActionId(id, TRY(ParseAction(stored)));
  };
  return TRY(shown(), "replace action id").text;
}

Result<std::string> PrepareBaseProperty(std::string_view id, std::string_view body) {
  Value property = TRY(ParseDocument(body), "unmarshal");
  property.Set("Id", id);
  return TRY(json::Encode(property), "marshal");
}

constexpr std::string_view kActionExtension = ".acs";

// JSON that the action manager would take for YAML, by a blank before its first brace, must read
// as YAML too. What is no JSON at all the store refuses in its own words.
Status CheckReadable(std::string_view operation, std::string_view body) {
  if (const Result<Value> readable = ParseEngineDocument(body); !readable && ParseDocument(body)) {
    const Error error = readable.error().Wrap("{}: error occurred on unmarshal", operation);
    log::Error("{}", error);
    return error;
  }
  return {};
}

}  // namespace

Status CheckActionFiles(std::string_view folder) {
  for (const std::string& path : ListFilesBelow(folder)) {
    if (!path.ends_with(kActionExtension)) continue;
    const std::string name = TRY(RelativePath(folder, path));
    const std::string content = TRY(ReadFile(path, storage::kLargestFileEntry), "action {}", name);
    TRY(ParseAction(content), "action {}", name);
  }
  return {};
}

Result<DocumentListing> ActionStore::GetAll() const {
  const SkipDocument skip = [](std::string_view id, const Error& error) {
    log::Error("Replacing action id field for {}: {}", id, error);
  };
  const DocumentListing::Show show = [](std::string_view id, Value action) -> Result<std::string> {
    return TRY(WithActionId(id, std::move(action))).text;
  };
  return Logged(documents_.GetAll(ParseAction, skip, show));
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
  TRY(CheckReadable("upsert", body));
  TRY(Logged(documents_.Upsert(id, body)));
  return manager_.AnnounceChange();
}

Status ActionStore::Create(std::string_view id, std::string_view body) const {
  TRY(CheckReadable("create", body));
  TRY(Logged(documents_.Create(id, body)));
  return manager_.AnnounceChange();
}

Status ActionStore::Delete(std::string_view id) const {
  TRY(Logged(documents_.Delete(id, "action")));
  return manager_.AnnounceChange();
}

Result<DocumentListing> BasePropertyStore::GetAll() const {
  // Written by hand, a base property may be any value, and lists as it is.
  return Logged(documents_.GetAll(ParseEngineValue, LogSkipped("base property")));
}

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
  // A new identifier lies in no cache, so the action manager reads this one at its first use
  // whether or not the clear succeeds.
  manager_.AnnounceChange().Ignore();
  return created;
}

Result<std::string> BasePropertyStore::Update(std::string_view id, std::string_view body) const {
  std::string stored;
  TRY(Logged(documents_.With("modify", [&](Storage& store) -> Status {
    stored = TRY(PrepareBaseProperty(id, body));
    TRY(store.Update(id, stored), "update");
    return {};
  })));
  TRY(manager_.AnnounceChange());
  return stored;
}

Status BasePropertyStore::Delete(std::string_view id) const {
  TRY(Logged(documents_.Delete(id, "baseproperty")));
  return manager_.AnnounceChange();
}

}  // namespace velmor::control
