#include "services/control/documents/document_store.h"

#include <algorithm>

namespace velmor::control {

using storage::ListItem;
using storage::Storage;

Result<TextList> DocumentStore::GetIds() const {
  return With("get",
              [](Storage& store) -> Result<TextList> { return TRY(store.ListIds(), "list"); });
}

Result<std::vector<ListItem>> DocumentStore::GetFiles() const {
  return With("get", [](Storage& store) -> Result<std::vector<ListItem>> {
    return TRY(store.List(), "list");
  });
}

Result<std::string> DocumentStore::GetAll() const {
  return With("get", [](Storage& store) -> Result<std::string> {
    List documents;
    for (const ListItem& file : TRY(store.List(), "list")) {
      documents.push_back(TRY(json::Parse(file.body), "unmarshal"));
    }
    return TRY(json::Encode(documents), "marshal");
  });
}

Result<std::string> DocumentStore::Get(std::string_view id) const {
  return With("get",
              [id](Storage& store) -> Result<std::string> { return TRY(store.Read(id), "read"); });
}

Result<bool> DocumentStore::Upsert(std::string_view id, std::string_view body) const {
  return With("upsert", [&](Storage& store) -> Result<bool> {
    const TextList ids = TRY(store.ListIds(), "get ids");
    TRY(ParseDocument(body), "unmarshal");

    const bool is_new = std::ranges::find(ids, id) == ids.end();
    TRY(store.Upsert(id, body), "{}", is_new ? "create" : "update");
    return is_new;
  });
}

Status DocumentStore::Delete(std::string_view id, std::string_view noun) const {
  return With("delete", [&](Storage& store) -> Status {
    TRY(store.Delete(id), "deleting {}", noun);
    return {};
  });
}

Result<Value> ParseDocument(std::string_view body) {
  Value document = TRY(json::Parse(body));
  if (!document.IsObject()) return Error("a JSON object is expected");
  return document;
}

}  // namespace velmor::control
