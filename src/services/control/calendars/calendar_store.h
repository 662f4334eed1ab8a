// The business calendars that restrict when triggers fire. They come from the coordinator; users
// can only list them. A change takes effect when the trigger manager next reloads its triggers.

#pragma once

#include <string>
#include <string_view>

#include "net/http/router.h"
#include "services/control/documents/document_store.h"

namespace velmor::control {

// All methods may be called from any thread. Changes and failures are logged, and a calendar's
// `name` serves only for that.
class CalendarStore {
 public:
  explicit CalendarStore(std::string dsn) : documents_(std::move(dsn)) {}

  // A JSON list, in the order of the files' names, written one document at a time.
  Result<DocumentListing> GetAll() const;

  // Stores `body`, which must be a JSON object, byte for byte.
  Status Upsert(std::string_view id, std::string_view name, std::string_view body) const;

  // A calendar that is missing is no error.
  Status Delete(std::string_view id, std::string_view name) const;

 private:
  const DocumentStore documents_;
};

// GET "/calendars".
void AddCalendarRoutes(const http::Router& api, const CalendarStore& calendars);

}  // namespace velmor::control
