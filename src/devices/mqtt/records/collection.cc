/*
 * Carries out the operations that the tables share: a body passes through the table's Accept()
 * into a record, through Pack() into the store, and back through Unpack() and Show() to the
 * client. Accepting is kept apart from storing, so that slow work needs no open store. Both halves
 * report failures under the same operation name, so a log line reads alike whichever half failed.
 */
#include "devices/mqtt/records/collection.h"

#include "base/uuid.h"
#include "value/json.h"

namespace velmor::mqtt_manager {

using storage::Storage;

Result<List> Collection::GetAll() const {
  return Perform("Get" + noun_ + "s", [this](Storage& store) -> Result<List> {
    List records;
    for (const storage::ListItem& item : TRY(store.List(), "failed to list")) {
      // One record that cannot be unpacked fails the whole listing, rather than being left out of
      // it.
      records.push_back(Show(TRY(Unpack(item.body))));
    }
    return records;
  });
}

Result<Value> Collection::Get(std::string_view id) const {
  return Perform("Get" + noun_, [&](Storage& store) -> Result<Value> {
    const std::string stored = TRY(store.Read(id), "failed to read");
    return Show(TRY(Unpack(stored)));
  });
}

Result<Collection::Accepted> Collection::AcceptNew(std::string_view body,
                                                   const Parser& parse) const {
  std::string id = NewId();
  // Accept() runs outside Perform(), as it needs no store, so its failure is worded and logged
  // here.
  Result<Value> record = Report("Create" + noun_, Accept(id, body, parse));
  if (!record) return record.error();
  return Accepted{.id = std::move(id), .record = std::move(*record)};
}

Result<Collection::Accepted> Collection::AcceptFor(std::string_view id, std::string_view body,
                                                   const Parser& parse) const {
  Result<Value> record = Report("Modify" + noun_, Accept(id, body, parse));
  if (!record) return record.error();
  return Accepted{.id = std::string(id), .record = std::move(*record)};
}

Result<Value> Collection::Create(std::string_view body) const {
  // Accepts with the default parser, so nothing is counted against a request.
  return Create(TRY(AcceptNew(body)));
}

Result<Value> Collection::Create(const Accepted& accepted) const {
  return Perform("Create" + noun_, [&](Storage& store) -> Result<Value> {
    // Packing comes first, so a record that cannot be packed leaves the store untouched.
    TRY(store.Create(accepted.id, TRY(Pack(accepted.record))), "failed to create");
    return Show(accepted.record);
  });
}

Result<Value> Collection::Modify(std::string_view id, std::string_view body) const {
  return Modify(TRY(AcceptFor(id, body)));
}

Result<Value> Collection::Modify(const Accepted& accepted) const {
  return Perform("Modify" + noun_, [&](Storage& store) -> Result<Value> {
    // Updating a missing row would pass for a success.
    TRY(store.Read(accepted.id), "failed to read");
    // Replaces the stored text as a whole: members that the new record lacks are gone.
    TRY(store.Update(accepted.id, TRY(Pack(accepted.record))), "failed to update");
    return Show(accepted.record);
  });
}

Status Collection::Delete(std::string_view id) const {
  return Perform("Delete" + noun_, [id](Storage& store) -> Status {
    TRY(store.Delete(id), "failed to delete");
    return {};
  });
}

Result<std::string> Collection::Pack(const Value& record) const {
  // Any reader takes "<" as it is: written as \u003c, a text of such characters would be stored,
  // sealed and copied at six times its size.
  return TRY(json::Encode(record, {.escape_html = false}), "failed to marshal");
}

Result<Value> Collection::Unpack(std::string_view stored) const {
  return TRY(json::Parse(stored), "failed to unmarshal");
}

Result<Value> ParseObject(std::string_view text, const Collection::Parser& parse) {
  // What is kept here is listed, inside a list, and must leave room for it.
  Value value =
      TRY(parse ? parse(text) : json::Parse(text, {.max_nesting = json::kMaxStoredNesting}));
  // Valid JSON such as null or [] is refused here, so callers may set members on what they get.
  if (!value.IsObject()) return Errorf("expected an object, found {}", value.TypeName());
  return value;
}

Result<Value> ReadObject(const Storage& store, std::string_view id) {
  // A failed read is passed on unworded, since callers such as Enable() add their own "failed to
  // read".
  const std::string stored = TRY(store.Read(id));
  return TRY(ParseObject(stored), "failed to unmarshal");
}

}  // namespace velmor::mqtt_manager
