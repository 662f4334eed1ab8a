/*
 * Gives a test four tables in one SQLite file in a fresh temporary folder, under a new random key,
 * and writes raw rows past the checks.
 */
#include "devices/mqtt/records/tables_testing.h"

#include "base/crypto/cipher.h"
#include "base/random.h"
#include "support/expect.h"

namespace velmor::mqtt_manager {
namespace {

TableDsns DsnsIn(const TemporaryFolder& folder) {
  const auto dsn = [&folder](std::string_view table) {
    return fmt::format("sqlite3({})/{}", table, folder.Path("settings.db"));
  };
  return {dsn("Brokers"), dsn("Topics"), dsn("Certificates"), dsn("Vdevices")};
}

}  // namespace

// DsnsIn() reads `folder`, so `folder` must stay declared before `tables`.
TestTables::TestTables()
    : folder(MUST(TemporaryFolder::Create())),
      tables(DsnsIn(folder), RandomBytes(crypto::kKeySize)) {}

void TestTables::Plant(const Collection& table, std::string_view id, std::string_view body) {
  EXPECT_OK(MUST(table.Open())->Upsert(id, body));
}

}  // namespace velmor::mqtt_manager
