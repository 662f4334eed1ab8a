// The admin routes of one kind of record: list, read, create, change and delete, below a prefix
// such as "/ferrodin/services".

#pragma once

#include <functional>
#include <string>

#include "net/http/router.h"
#include "platform/log/log.h"
#include "services/apps/records/record_folder.h"

namespace velmor::apps {

struct RecordKind {
  std::string prefix;    // "/ferrodin/services"
  std::string singular;  // "Service": the operations are "GetServices", "CreateService" and so on.
  RecordFolder folder;
  RecordCheck check;
  std::function<void()> reload;  // After every change.
};

// Errors are answered {"error": ...} with 400, and 500 for a body that cannot be read.
void AddRecordRoutes(http::Router& router, RecordKind kind, const log::Logger& logger);

}  // namespace velmor::apps
