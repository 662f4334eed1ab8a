#include "services/control/calendars/calendar_store.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

TEST(CalendarStoreTest, StoresBodiesAsGivenAndLogsEachChange) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const CalendarStore store("file(.json)/" + folder.Path());
  const log::CapturedLog log;

  ASSERT_OK(store.Upsert("c", "Plant", "{}"));
  ASSERT_OK(store.Upsert("c", "Plant", R"({"b": 1.0, "a": 2})"));
  EXPECT_FALSE(store.Upsert("c", "Plant", "[]"));
  EXPECT_EQ(MUST(ReadFile(folder.Path("c.json"))), R"({"b": 1.0, "a": 2})");
  EXPECT_EQ(MUST(MUST(store.GetAll()).Text()), R"([{"a":2,"b":1}])");

  ASSERT_OK(store.Delete("c", "Plant"));
  ASSERT_OK(store.Delete("c", "Plant"));
  EXPECT_EQ(MUST(MUST(store.GetAll()).Text()), "[]");
  EXPECT_EQ(log.Lines(),
            (TextList{"INFO Add Calendar[Plant].", "INFO Calendar[Plant] updated.",
                      "ERROR upsert: error occurred on unmarshal: a JSON object is expected",
                      "INFO Calendar[Plant] deleted.",
                      "INFO Calendar[Plant] already deleted or not found."}));
}

}  // namespace
}  // namespace velmor::control
