#include "services/control/calendars/calendar_store.h"

#include "services/control/replies/replies.h"

namespace velmor::control {

Result<DocumentListing> CalendarStore::GetAll() const {
  return Logged(documents_.GetAll(ParseDocument, LogSkipped("calendar")));
}

Status CalendarStore::Upsert(std::string_view id, std::string_view name,
                             std::string_view body) const {
  const bool is_new = TRY(Logged(documents_.Upsert(id, body)));
  const log::Logger logger = log::With("calendar", name);
  if (is_new) {
    logger.Info("Add Calendar[{}].", name);
  } else {
    logger.Info("Calendar[{}] updated.", name);
  }
  return {};
}

Status CalendarStore::Delete(std::string_view id, std::string_view name) const {
  const Status deleted = documents_.Delete(id, "calendar");
  const log::Logger logger = log::With("calendar", name);
  if (deleted.Is(kErrNotFound)) {
    logger.Info("Calendar[{}] already deleted or not found.", name);
    return {};
  }

  TRY(Logged(deleted));
  logger.Info("Calendar[{}] deleted.", name);
  return {};
}

void AddCalendarRoutes(const http::Router& api, const CalendarStore& calendars) {
  api.Group("/calendars").Get("", [&calendars](http::Request&) -> Result<http::Response> {
    return ListingReply(TRY(Titled("Failed to get calendars.", calendars.GetAll())));
  });
}

}  // namespace velmor::control
