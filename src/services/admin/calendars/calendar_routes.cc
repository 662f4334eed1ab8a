/*
 * Serves the business calendar routes: five for people who edit calendars and one pull for control
 * managers. The editor handlers pass RequireEditor before they touch the body, then work on rows
 * of biz_cal_models through the store's primary database. FindLive and ListCalendars leave out
 * deleted rows, so for editors a deleted calendar is gone, while Pull can still hand it to a hub
 * account. Pull reads its body first, because the hub id used to authenticate the caller is in it.
 * Success replies carry a list, even for a single calendar.
 */
#include "services/admin/calendars/calendar_routes.h"

#include <algorithm>

#include "base/uuid.h"
#include "services/admin/login/control_manager_gate.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/calendars.h"

namespace velmor::admin {
namespace {

// One line of the calendar list, without the days. The time is held as RFC 3339 text because it is
// formatted before it is encoded.
struct CalendarIndex {
  std::string uuid;
  std::string name;
  std::string updated_at;

  static constexpr auto kFields =
      Fields(Field("uuid", &CalendarIndex::uuid), Field("name", &CalendarIndex::name),
             Field("updatedAt", &CalendarIndex::updated_at));
};

// At least one of uuid, uuids and since must be filled, and a hubId alone is refused. Filters that
// are filled narrow one another: uuid "a" with uuids ["b"] matches nothing.
struct PullRequest {
  std::string hub_id;
  std::string uuid;
  std::vector<std::string> uuids;
  std::string since;

  static constexpr auto kFields =
      Fields(Field("hubId", &PullRequest::hub_id), Field("uuid", &PullRequest::uuid),
             Field("uuids", &PullRequest::uuids), Field("since", &PullRequest::since));
};

struct DuplicateRequest {
  std::string uuid;
  // Empty means that the copy takes the name of its source.
  std::string name;

  static constexpr auto kFields =
      Fields(Field("uuid", &DuplicateRequest::uuid), Field("name", &DuplicateRequest::name));
};

struct DeleteRequest {
  std::string uuid;
  static constexpr auto kFields = Fields(Field("uuid", &DeleteRequest::uuid));
};

// A body that is kept as it was sent, beside the calendar read from it.
struct SentCalendar {
  // The typed calendar is what gets checked and stored, while the sent object is what goes back.
  // Keys of the body that BizCal does not know therefore still appear in the reply.
  BizCal calendar;
  Object sent;
};

// Gives the caller the general bad-request message and passes the particular reason to Log. It
// serves any field rule a body breaks, not only absent fields.
http::Response Missing(std::string_view what) {
  return Envelope::Failure(400, kMessageBadRequest).Log(std::string(what)).Put();
}

http::Response DatabaseFailure(const Error& cause) {
  return Envelope::Failure(500, kMessageDatabase).Log(cause).Put();
}

http::Response Success(Value response) {
  return Envelope(200, kMessageSuccess, std::move(response)).Put();
}

template <typename T>
http::Response Success(const T& record) {
  List list;
  // A record that cannot be encoded becomes an empty Value, so the list still has one element. The
  // call below picks the overload for Value, since a plain function is preferred to a template on
  // an equal match.
  list.push_back(ToValue(record).value_or(Value()));
  return Success(Value(std::move(list)));
}

// The editors' gate: a session (envelope 401), of a role that may edit calendars (envelope 403).
Gated RequireEditor(CalendarApi& api, const http::Request& request) {
  Gated gated = api.authentication.RequireAuthenticated(request);
  // Only the refusal is set here, and with no user in it the result tests false. Callers must
  // therefore test it before they read the user.
  if (gated && !gated.user->CanEditBizCal()) return {.refusal = Envelope::Forbidden().LogPut()};
  return gated;
}

// Decodes the same text twice, once as a calendar and once as a plain object, and needs both to
// succeed. If both decodings fail, the calendar's error is the one reported. An unreadable body
// and a malformed one alike mark the request as having a bad body.
Result<SentCalendar> ReadCalendar(http::Request& request) {
  Result<std::string> text = ReadBodyText(request);
  Result<SentCalendar> read = text ? Result<SentCalendar>(SentCalendar()) : text.error();
  if (read) {
    Result<BizCal> calendar = json::Decode<BizCal>(*text);
    Result<Object> sent = json::Decode<Object>(*text);
    if (calendar && sent) {
      read = SentCalendar{std::move(*calendar), std::move(*sent)};
    } else {
      read = calendar ? sent.error() : calendar.error();
    }
  }
  if (!read) MarkBadBody(request);
  return read;
}

// Tells three outcomes apart: an error when the query fails, an empty optional when no undeleted
// row has the uuid, and the row itself. Callers answer these as 500, 404 and success, so they test
// the result first and the optional second.
Result<std::optional<BizCalModel>> FindLive(const Executor& database, std::string_view uuid) {
  return database.Find<BizCalModel>(
      fmt::format("SELECT {} FROM biz_cal_models WHERE uuid = ? AND {}", ColumnList<BizCalModel>(),
                  kNotDeleted),
      uuid);
}

Status InsertCalendar(const Executor& database, BizCalModel& row) {
  // One reading of the clock fills both times, so a new row starts with them equal. Whatever the
  // caller had put there is overwritten.
  row.created_at = row.updated_at = Time::Now();
  TRY(Insert(database, kBizCalTable, row));
  return {};
}

// Does no access check of its own, so a handler must have passed RequireEditor before calling it.
http::Response ListCalendars(CalendarApi& api) {
  using Row = std::tuple<std::string, std::string, Time>;
  const Database database = api.service.store.Primary();
  Result<std::vector<Row>> rows = database.All<Row>(
      fmt::format("SELECT uuid, name, updated_at FROM biz_cal_models WHERE {} ORDER BY {}",
                  kNotDeleted, database.Dialect().InsertionOrder(kBizCalTable)));
  if (!rows) return DatabaseFailure(rows.error());
  List list;
  for (const auto& [uuid, name, updated_at] : *rows) {
    list.push_back(ToValue(CalendarIndex{uuid, name, FormatRfc3339(updated_at)}).value_or(Value()));
  }
  return Success(Value(std::move(list)));
}

http::Response Index(http::Request& request, CalendarApi& api) {
  const Gated caller = RequireEditor(api, request);
  if (!caller) return caller.refusal;
  return ListCalendars(api);
}

http::Response Create(http::Request& request, CalendarApi& api) {
  const Gated caller = RequireEditor(api, request);
  if (!caller) return caller.refusal;
  Result<SentCalendar> body = ReadCalendar(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  // A calendar that already has a uuid belongs to the update route. Taking it here would store an
  // existing calendar a second time.
  if (!body->calendar.uuid.empty()) return Missing("uuid must be empty");
  if (body->calendar.name.empty()) return Missing("name missing");
  BizCalModel row;
  if (Status filled = row.SetBizCal(body->calendar); !filled) {
    return Envelope::Failure(500, kMessageInternal).Log(filled.error()).Put();
  }
  if (Status inserted = InsertCalendar(api.service.store.Primary(), row); !inserted) {
    return DatabaseFailure(inserted.error());
  }
  // The client sent no uuid, or an empty one, and learns the stored one from this reply. It needs
  // it for every later update, copy or deletion.
  body->sent["uuid"] = Value(row.uuid);
  return Success(Value(List{Value(std::move(body->sent))}));
}

http::Response Duplicate(http::Request& request, CalendarApi& api) {
  const Gated caller = RequireEditor(api, request);
  if (!caller) return caller.refusal;
  Result<DuplicateRequest> body = BindJson<DuplicateRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->uuid.empty()) return Missing("uuid missing");
  const Database database = api.service.store.Primary();
  Result<std::optional<BizCalModel>> source = FindLive(database, body->uuid);
  if (!source) return DatabaseFailure(source.error());
  if (!*source) return Envelope::Failure(404, kMessageNotFound).LogPut();
  // The source is decoded before anything is written, so a source whose days cannot be read ends
  // in a 500 and leaves no copy behind.
  auto [calendar, decoded] = (*source)->GetBizCal();
  if (!decoded) return Envelope::Failure(500, kMessageInternal).Log(decoded.error()).Put();

  // The stored days are carried over as they are, without a round trip through BizCal. Copying
  // "Holidays" with an empty name gives a second "Holidays" under a new uuid.
  BizCalModel copy{.uuid = Uuid::Random().ToString(),
                   .name = body->name.empty() ? (*source)->name : body->name,
                   .biz_days = (*source)->biz_days};
  if (Status inserted = InsertCalendar(database, copy); !inserted) {
    return DatabaseFailure(inserted.error());
  }
  calendar.uuid = copy.uuid;
  calendar.name = copy.name;
  return Success(calendar);
}

http::Response Update(http::Request& request, CalendarApi& api) {
  const Gated caller = RequireEditor(api, request);
  if (!caller) return caller.refusal;
  Result<SentCalendar> body = ReadCalendar(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->calendar.uuid.empty() || body->calendar.name.empty()) {
    return Missing("uuid or name missing");
  }
  const Database database = api.service.store.Primary();
  Result<std::optional<BizCalModel>> found = FindLive(database, body->calendar.uuid);
  if (!found) return DatabaseFailure(found.error());
  if (!*found) return Envelope::Failure(404, kMessageNotFound).LogPut();
  // The body is filled into the row just loaded, not into a new one, so columns that SetBizCal
  // does not set keep their stored values.
  BizCalModel& row = **found;
  if (Status filled = row.SetBizCal(body->calendar); !filled) {
    return Envelope::Failure(500, kMessageInternal).Log(filled.error()).Put();
  }
  // Matches compares this time with a pull's since. Without the new time, control managers that
  // ask for recent changes would miss this one.
  row.updated_at = Time::Now();
  if (Result<Changes> written =
          Update(database, kBizCalTable, row, {"uuid"}, UpdateMode::kAll, kNotDeleted);
      !written) {
    return DatabaseFailure(written.error());
  } else if (written->rows == 0) {
    // Deleted since it was read: the change is not there, and is not answered as done.
    return Envelope::Failure(404, kMessageNotFound).LogPut();
  }
  return Success(Value(List{Value(std::move(body->sent))}));
}

http::Response Delete(http::Request& request, CalendarApi& api) {
  const Gated caller = RequireEditor(api, request);
  if (!caller) return caller.refusal;
  Result<DeleteRequest> body = BindJson<DeleteRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->uuid.empty()) return Missing("uuid missing");
  if (const Status deleted = DeleteBizCal(api.service.store.Primary(), body->uuid, Time::Now());
      !deleted) {
    return DatabaseFailure(deleted.error());
  }
  // The reply is the list of calendars that remain, read after the deletion. If this second query
  // fails the client gets a database error although the deletion has been carried out.
  return ListCalendars(api);
}

bool Matches(const BizCalModel& row, const PullRequest& pull, const std::optional<Time>& since) {
  if (!pull.uuid.empty() && row.uuid != pull.uuid) return false;
  if (!pull.uuids.empty() &&
      std::find(pull.uuids.begin(), pull.uuids.end(), row.uuid) == pull.uuids.end()) {
    return false;
  }
  // Both comparisons are strict, so a row changed exactly at since is not sent again. A row
  // updated at 09:00 and deleted at 11:00 matches a since of 10:00 through its deletion time
  // alone.
  return !since || *since < row.updated_at || (row.deleted_at && *since < *row.deleted_at);
}

http::Response Pull(http::Request& request, CalendarApi& api) {
  Result<PullRequest> body = BindJson<PullRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->uuid.empty() && body->uuids.empty() && body->since.empty()) {
    return Missing("uuid, uuids, and since missing");
  }
  const Gated caller = AuthenticateControlManager(request, api.service.store, api.authentication,
                                                  body->hub_id, /*client_application=*/true);
  if (!caller) return caller.refusal;
  std::optional<Time> since;
  if (!body->since.empty()) {
    Result<Time> parsed = ParseRfc3339(body->since);
    if (!parsed) return Envelope::Failure(400, kMessageBadRequest).Log(parsed.error()).Put();
    since = *parsed;
  }
  // Only hub accounts learn of deletions.
  const bool with_deleted = caller.user->role == kRoleHubAccount;
  const Database database = api.service.store.Primary();
  // The query leaves the filters to Matches, which runs before decoding. A row with unreadable
  // days thus fails only those pulls that select it, and a pull that selects nothing succeeds with
  // an empty list.
  Result<std::vector<BizCalModel>> rows = database.All<BizCalModel>(
      fmt::format("SELECT {} FROM biz_cal_models {} ORDER BY {}", ColumnList<BizCalModel>(),
                  with_deleted ? std::string() : fmt::format("WHERE {}", kNotDeleted),
                  database.Dialect().InsertionOrder(kBizCalTable)));
  if (!rows) return DatabaseFailure(rows.error());
  List calendars;
  for (const BizCalModel& row : *rows) {
    if (!Matches(row, *body, since)) continue;
    auto [calendar, decoded] = row.GetBizCal();
    if (!decoded) return Envelope::Failure(500, kMessageInternal).Log(decoded.error()).Put();
    calendars.push_back(ToValue(calendar).value_or(Value()));
  }
  return Success(Value(std::move(calendars)));
}

}  // namespace

// The pull is a POST although it changes nothing, since its filters and hub id travel in a JSON
// body.
void AddCalendarRoutes(http::Router& api, CalendarApi& calendars) {
  api.Get("/listBizCal",
          [&calendars](http::Request& request) { return Index(request, calendars); });
  api.Post("/createBizCal",
           [&calendars](http::Request& request) { return Create(request, calendars); });
  api.Post("/duplicateBizCal",
           [&calendars](http::Request& request) { return Duplicate(request, calendars); });
  api.Post("/updateBizCal",
           [&calendars](http::Request& request) { return Update(request, calendars); });
  api.Post("/deleteBizCal",
           [&calendars](http::Request& request) { return Delete(request, calendars); });
  api.Post("/getBizCal", [&calendars](http::Request& request) { return Pull(request, calendars); });
}

}  // namespace velmor::admin
