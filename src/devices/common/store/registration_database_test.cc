#include "devices/common/store/registration_database.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::devices {
namespace {

namespace fs = std::filesystem;

fs::perms ModeOf(const std::string& file) {
  return fs::status(file).permissions() & fs::perms::all;
}

// The file holds sealed passwords and what opens them: a new one is private from its first byte,
// and one that an earlier version left readable to all is made private, with its log and index.
TEST(RegistrationFileTest, OnlyTheManagerReadsTheFileAndItsLog) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("manager_reg.db");
  const std::string files[] = {path, path + "-wal", path + "-shm"};
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

  const sqlite::Database first = MUST(OpenRegistrationFile(path));
  MUST(first.Execute("CREATE TABLE t (x TEXT)"));
  MUST(first.Execute("INSERT INTO t VALUES ('kept')"));
  for (const std::string& file : files) EXPECT_EQ(ModeOf(file), kPrivate) << file;

  for (const std::string& file : files) ASSERT_OK(SetMode(file, 0644));
  const sqlite::Database again = MUST(OpenRegistrationFile(path));
  for (const std::string& file : files) EXPECT_EQ(ModeOf(file), kPrivate) << file;
  EXPECT_EQ(MUST(again.One<std::string>("SELECT x FROM t")), "kept");

  EXPECT_THAT(OpenRegistrationFile("").error().Text(),
              testing::HasSubstr("DatabaseURI must be set"));
}

}  // namespace
}  // namespace velmor::devices
