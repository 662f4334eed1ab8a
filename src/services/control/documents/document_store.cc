#include "services/control/documents/document_store.h"

#include <algorithm>
#include <utility>

#include "platform/log/log.h"
#include "platform/rest/replies.h"
#include "value/json_stream.h"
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

Result<DocumentListing> DocumentStore::GetAll(Parse parse, SkipDocument skip,
                                              DocumentListing::Show show) const {
  if (!show) {
    show = [](std::string_view, const Value& document) -> Result<std::string> {
      return TRY(json::Encode(document), "marshal");
    };
  }
  return DocumentListing(dsn_, TRY(GetIds()), std::move(parse), std::move(show), std::move(skip));
}

Status DocumentListing::WriteTo(Writer& out) const {
  const auto store = TRY(storage::Open(dsn_), "get: error occurred on open");
  json::ArrayWriter list(out);
  for (const std::string& id : ids_) {
    // Read one by one, so that a file that is gone, too large or damaged costs only itself.
    Result<std::string> body = store->Read(id);
    Result<Value> document = body ? parse_(*body) : Result<Value>(body.error());
    const Result<std::string> shown =
        document ? show_(id, *std::move(document)) : Result<std::string>(document.error());
    if (!shown) {
      if (!shown.Is(kErrNotFound)) skip_(id, shown.error());
      continue;
    }
    TRY(list.Add(*shown));
  }
  return list.Close();
}

Result<std::string> DocumentListing::Text() const {
  StringWriter text;
  TRY(WriteTo(text));
  return text.Take();
}

http::Response ListingReply(DocumentListing listing) {
  return http::StreamResponse(
      kJsonContentType,
      [listing = std::move(listing)](http::BodyWriter& body) { return listing.WriteTo(body); });
}

Result<std::string> DocumentStore::Get(std::string_view id) const {
  return With("get",
              [id](Storage& store) -> Result<std::string> { return TRY(store.Read(id), "read"); });
}

Result<bool> DocumentStore::Upsert(std::string_view id, std::string_view body) const {
  return With("upsert", [&](Storage& store) -> Result<bool> {
    TRY(ParseDocument(body), "unmarshal");
    // Only this document is looked at: listing the folder for each of a pull of thousands made
    // the pull grow with the square of their number.
    const Status created = store.Create(id, body);
    if (created) return true;
    if (!created.Is(storage::kErrDuplicateId)) {
      TRY(created, "create");
    }
    const Status updated = store.Update(id, body);
    if (!updated.Is(kErrNotFound)) {
      TRY(updated, "update");
      return false;
    }
    // Deleted between the two.
    TRY(store.Upsert(id, body), "create");
    return true;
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
  // What is stored is listed later, inside a list and an envelope.
  Value document = TRY(json::Parse(body, {.max_nesting = json::kMaxStoredNesting}));
  if (!document.IsObject()) return Error("a JSON object is expected");
  return document;
}

Result<Value> ParseEngineDocument(std::string_view body) {
  Value document = TRY(ParseEngineValue(body));
  if (!document.IsObject()) return Error("an object is expected");
  return document;
}

Result<Value> ParseEngineValue(std::string_view body) {
  Value document = TRY(yaml::ParseJsonOrYaml(body));
  TRY(CheckListable(document));
  return document;
}

}  // namespace velmor::control
