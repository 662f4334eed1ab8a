// Real tables in a temporary folder. Name `devices_mqtt_records_testing` in TEST_DEPS to use them.

#pragma once

#include "base/file.h"
#include "devices/mqtt/records/tables.h"
#include "platform/log/log_testing.h"

namespace velmor::mqtt_manager {

inline constexpr char kStringKindId[] = "abda53f7-b900-49db-94f7-a869db2906dd";

struct TestTables {
  TestTables();

  // Stores `body` under `id` as it is, past every check.
  static void Plant(const Collection& table, std::string_view id, std::string_view body);

  log::CapturedLog log;
  TemporaryFolder folder;
  Tables tables;
};

}  // namespace velmor::mqtt_manager
