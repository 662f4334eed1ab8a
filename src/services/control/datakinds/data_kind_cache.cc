/*
 * Fills a store with the data kinds that the device managers list, and answers readings from that
 * store. A listing goes through ListRows() and a lookup through ReadRow(), and both call
 * LoadIfNeeded() before they touch the store. Answers travel from FetchKinds() through
 * AskManagers() or LoadDataKindsFrom() into Upsert(), and the stored text is decoded anew at each
 * reading. Filling and purging hold change_mutex_, while readings of the store do not. loaded_
 * decides whether everyone is asked; unheard_ and askings_ decide whether a lookup that found
 * nothing asks again.
 */
#include "services/control/datakinds/data_kind_cache.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <set>

#include "base/task.h"
#include "platform/log/log.h"
#include "platform/rest/app_error.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

using storage::ListItem;

// Decoding as an Object refuses lists and plain values. An "Id" that is missing, not text or empty
// gives one and the same error, since the identifier becomes the key of the row.
Result<std::string> IdOfKind(std::string_view text) {
  const Value kind = TRY(json::Decode<Object>(text));
  const std::string* id = kind["Id"].IfText();
  if (id == nullptr || id->empty()) return Error("no id field");
  return *id;
}

// Appends the manager's good kinds to `kinds`, and logs whatever else it answers. Gives whether the
// manager was heard: it answered, with a status of success.
bool FetchKinds(const Context& context, const ServiceClient& manager,
                std::vector<ListItem>& kinds) {
  const auto report = [&manager](const Error& error) {
    log::With("host", manager.Host())
        .With("port", manager.Port())
        .Error("Fetch datakinds from [{}:{}]: {}", manager.Host(), manager.Port(), error);
  };

  const Result<http::Reply> reply = manager.Send(context, {.path = "/datakinds"});
  if (!reply) {
    report(reply.error());
    return false;
  }
  if (!reply->IsSuccess()) {
    report(Errorf("status {}", reply->StatusText()));
    return false;
  }
  // Another success, such as 204, brings no kinds but counts as heard, so a later unknown
  // identifier does not ask this manager again. The same holds for the unusable lists below.
  if (reply->status != http::kOk) return true;
  Result<std::vector<RawJson>> delivered =
      ParseReply<std::vector<RawJson>>(reply->body, "DataKinds");
  if (!delivered) {
    report(delivered.error());
    return true;
  }
  // Checked before anything is appended, so that a refused list leaves no part of itself in
  // `kinds`: 1000 entries pass, 1001 add none.
  if (delivered->size() > kMostDataKindsOfManager) {
    report(
        Errorf("too many data kinds ({}, at most {})", delivered->size(), kMostDataKindsOfManager));
    return true;
  }
  for (RawJson& kind : *delivered) {
    if (Result<std::string> id = IdOfKind(kind.text)) {
      kinds.push_back({std::move(*id), std::move(kind.text)});
    } else {
      // kind.text is still whole here, because it is moved from in the other branch alone.
      report(ParseError("DataKind", id.error(), kind.text));
    }
  }
  return true;
}

}  // namespace

Result<std::vector<RawJson>> DataKindCache::GetJsonDataKinds(const Context& context) {
  std::vector<RawJson> kinds;
  for (ListItem& row : TRY(ListRows(context), "cannot get datakinds from storage")) {
    // Decoded just to check it; the stored text itself is handed on, so number spellings and the
    // order of members survive.
    if (const Result<std::string> id = IdOfKind(row.body)) {
      kinds.push_back({std::move(row.body)});
    } else {
      log::Error("Error when getting datakinds raw messages: {} ", id.error());
    }
  }
  return kinds;
}

List DataKindCache::GetDataKinds(const Context& context) {
  List kinds;
  // A store that cannot be listed gives an empty list here, where the other two listings return
  // the error.
  for (const ListItem& row : ListRows(context).value_or(std::vector<ListItem>())) {
    if (Result<Object> kind = json::Decode<Object>(row.body)) {
      kinds.emplace_back(std::move(*kind));
    } else {
      log::Error("GetDataKinds json.Unmarshal:{}", kind.error());
    }
  }
  return kinds;
}

Result<std::vector<DataKind>> DataKindCache::GetEntityDataKinds(const Context& context) {
  std::vector<DataKind> kinds;
  for (const ListItem& row : TRY(ListRows(context))) {
    if (Result<DataKind> kind = ParseReply<DataKind>(row.body, "DataKind")) {
      kinds.push_back(std::move(*kind));
    } else {
      log::Error("Failed to get cached datakinds {}: {}", row.id, kind.error());
    }
  }
  return kinds;
}

Result<Value> DataKindCache::GetDataKind(const Context& context, std::string_view id) {
  const std::string body = TRY(ReadRow(context, id));
  return Value(TRY(json::Decode<Object>(body)));
}

Result<DataKind> DataKindCache::GetEntityDataKind(const Context& context, std::string_view id) {
  return ParseReply<DataKind>(TRY(ReadRow(context, id)), "DataKind");
}

// Leaves loaded_ and unheard_ as they are, so a first reading after this still asks every manager.
// The lock is held during the request, and a fetch that fails leaves `kinds` empty, which stores
// nothing.
void DataKindCache::LoadDataKindsFrom(const Context& context, const ServiceClient& manager) {
  const std::lock_guard lock(change_mutex_);
  std::vector<ListItem> kinds;
  FetchKinds(context, manager, kinds);
  Upsert(kinds);
}

Status DataKindCache::PurgeDataKindCaches(const Context& context,
                                          const std::function<bool(const DataKind&)>& selects) {
  // Must come before the lock: this reading may fill the store through LoadIfNeeded(), which takes
  // change_mutex_ itself, and a std::mutex cannot be taken twice by one thread.
  const std::vector<DataKind> kinds = TRY(GetEntityDataKinds(context));
  const std::lock_guard lock(change_mutex_);
  for (const DataKind& kind : kinds) {
    if (!selects(kind)) continue;
    // Cleared before the row goes, so that a reading that starts now waits for the lock in
    // LoadIfNeeded() and refills after the purge. If nothing is selected, the flag stays set.
    loaded_ = false;
    store_.Delete(kind.id).Ignore();  // A kind that stays is merely stale.
  }
  return {};
}

void DataKindCache::PurgeAllDataKindCaches() {
  const std::lock_guard lock(change_mutex_);
  // Cleared even if the identifiers cannot be listed below, so the next reading asks the managers
  // in either case.
  loaded_ = false;
  const Result<std::vector<std::string>> ids = store_.ListIds();
  if (!ids) return log::Error("Failed to purge caches: read datakind id list: {}", ids.error());
  for (const std::string& id : *ids) store_.Delete(id).Ignore();  // As above.
}

void DataKindCache::LoadIfNeeded(const Context& context) {
  if (loaded_) return;
  const std::lock_guard lock(change_mutex_);
  // Looked at again under the lock: a reading that waited here while another filled the store must
  // not ask everyone a second time.
  if (loaded_) return;

  std::vector<size_t> everyone(managers_.size());
  std::iota(everyone.begin(), everyone.end(), 0);
  AskManagers(context, everyone);
  // A caller that gave up has heard no manager.
  loaded_ = !context.Done();
}

void DataKindCache::AskManagers(const Context& context, const std::vector<size_t>& which) {
  std::vector<std::vector<ListItem>> kinds_of_each(which.size());
  // Of char, since calls that run at once write neighbouring elements, and std::vector<bool> would
  // pack those into shared words.
  std::vector<char> heard(which.size());
  ForEachAtOnce(context, which.size(), [&](const Context& asking, size_t index) {
    heard[index] = FetchKinds(asking, managers_[which[index]], kinds_of_each[index]);
  });
  std::vector<ListItem> kinds;
  for (std::vector<ListItem>& own : kinds_of_each)
    std::ranges::move(own, std::back_inserter(kinds));
  Upsert(kinds);
  // `index` counts within `which`: for which = {1}, heard[0] sets unheard_[1], and the other
  // managers keep their marks.
  for (size_t index = 0; index < which.size(); ++index) unheard_[which[index]] = !heard[index];
  // Counted after the storing, so that a lookup that missed its kind while the rows were being
  // written sees the number change and reads again.
  ++askings_;
}

void DataKindCache::AskUnheardManagers(const Context& context) {
  // Read before the lock is taken; read after it, the number could not show that an asking took
  // place during the wait.
  const uint64_t seen = askings_;
  const std::lock_guard lock(change_mutex_);
  // The managers were asked while this waited, and what they said is stored: asking them again
  // at once would only make every lookup that waits behind this one wait longer.
  if (askings_ != seen) return;
  std::vector<size_t> which;
  for (size_t index = 0; index < managers_.size(); ++index) {
    if (unheard_[index]) which.push_back(index);
  }
  if (!which.empty()) AskManagers(context, which);
}

void DataKindCache::Upsert(const std::vector<ListItem>& kinds) {
  if (kinds.empty()) return;

  std::set<std::string> stored;
  // If the identifiers cannot be read, each kind is tried as new, and those already stored fail
  // below with a warning and keep their old text.
  if (const Result<std::vector<std::string>> ids = store_.ListIds()) {
    stored.insert(ids->begin(), ids->end());
  } else {
    log::Warn("Failed to read datakind id list: {}", ids.error());
  }

  for (const auto& [id, body] : kinds) {
    // `stored` does not grow in this loop. An identifier that comes twice in one batch is created
    // by its first kind if it is new, and the second fails; if it was stored before, both update
    // it and the last one stands.
    const bool exists = stored.contains(id);
    if (const Status written = exists ? store_.Update(id, body) : store_.Create(id, body)) {
      log::Info("{} datakind {}.", exists ? "Update" : "Save", id);
    } else {
      log::Warn("Failed to {} datakind {}: {}", exists ? "update" : "save", id, written.error());
    }
  }
}

Result<std::vector<ListItem>> DataKindCache::ListRows(const Context& context) {
  LoadIfNeeded(context);
  return store_.List();
}

Result<std::string> DataKindCache::ReadRow(const Context& context, std::string_view id) {
  LoadIfNeeded(context);
  Result<std::string> body = store_.Read(id);
  if (body.Is(kErrNotFound)) {
    // The kind may be of a manager that could not be reached at the filling, such as one that
    // started later.
    AskUnheardManagers(context);
    body = store_.Read(id);
  }
  // Success and failures other than a missing row pass unchanged; a row still missing after the
  // second reading becomes the error that callers see.
  if (!body.Is(kErrNotFound)) return body;
  return MakeError({.code = kCodeNotFound,
                    .title = "Datakind not found",
                    .message = fmt::format("Datakind {} not found", id),
                    .auxiliary = {{"ResourceId", id}}});
}

// The handler keeps a reference, so `cache` must outlive the routes.
void AddDataKindRoutes(const http::Router& api, DataKindCache& cache) {
  api.Group("/datakinds").Get("", [&cache](http::Request& request) -> Result<http::Response> {
    return JsonReply(TRY(cache.GetJsonDataKinds(request.GetContext())));
  });
}

}  // namespace velmor::control
