#include "services/control/documents/document_store.h"

#include <algorithm>

#include "platform/log/log.h"
#include "value/yaml.h"

namespace velmor::control {

using storage::ListItem;
using storage::Storage;

Result<TextList> DocumentStore::GetIds() const {
  return With("get",
              [](Storage& store) -> Result<TextList> { return TRY(store.ListIds(), "list"); });
}

SkipDocument LogSkipped(std::string_view noun) {
  return [noun = std::string(noun)](std::string_view id, const Error& error) {
    log::Error("Failed to read {} {}, which is left out: {}", noun, id, error);
  };
}

Result<std::vector<std::pair<std::string, Value>>> DocumentStore::GetParsed(
    const Parse& parse, const SkipDocument& skip) const {
  using Documents = std::vector<std::pair<std::string, Value>>;
  return With("get", [&](Storage& store) -> Result<Documents> {
    Documents documents;
    // Read one by one, so that a file that is gone, too large or damaged costs only itself.
    for (std::string& id : TRY(store.ListIds(), "list")) {
      Result<std::string> body = store.Read(id);
      Result<Value> document = body ? parse(*body) : Result<Value>(body.error());
      if (!document) {
        if (!document.Is(kErrNotFound)) skip(id, document.error());
        continue;
      }
      documents.emplace_back(std::move(id), *std::move(document));
    }
    return documents;
  });
}

Result<std::string> DocumentStore::GetAll(const Parse& parse, const SkipDocument& skip) const {
  List documents;
  for (auto& [id, document] : TRY(GetParsed(parse, skip))) documents.push_back(std::move(document));
  return TRY(json::Encode(documents), "get: error occurred on marshal");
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

Status DocumentStore::Create(std::string_view id, std::string_view body) const {
  return With("create", [&](Storage& store) -> Status {
    TRY(ParseDocument(body), "unmarshal");
    TRY(store.Create(id, body), "create");
    return {};
  });
}

Status DocumentStore::Delete(std::string_view id, std::string_view noun) const {
  return With("delete", [&](Storage& store) -> Status {
    TRY(store.Delete(id), "deleting {}", noun);
    return {};
  });
}

namespace {

// A listing holds the documents in one more level, which must not pass the bound of every writer.
Status CheckListable(const Value& document) {
  if (NestsDeeperThan(document, kMaxNesting - 1)) {
    return Errorf("nested deeper than {} levels", kMaxNesting - 1);
  }
  return {};
}

}  // namespace

Result<Value> ParseDocument(std::string_view body) {
  Value document = TRY(json::Parse(body));
  if (!document.IsObject()) return Error("a JSON object is expected");
  TRY(CheckListable(document));
  return document;
}

Result<Value> ParseEngineDocument(std::string_view body) {
  Value document = TRY(yaml::ParseJsonOrYaml(body));
  if (!document.IsObject()) return Error("an object is expected");
  TRY(CheckListable(document));
  return document;
}

}  // namespace velmor::control
