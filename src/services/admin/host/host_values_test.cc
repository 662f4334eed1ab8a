#include "services/admin/host/host_values.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace velmor::admin {
namespace {

using namespace std::string_view_literals;

TEST(HostValuesTest, PasswordsKeepToOneLineAndNamesToPrintableText) {
  const struct {
    std::string_view value;
    bool password;
    bool text;
    bool file_name;
  } cases[] = {
      {"abc def-ghi", true, true, true},
      {"caf\xc3\xa9 / ..", true, true, false},
      {"abcdefgh\nabcdefgh", false, false, false},
      {"abc\rdef", false, false, false},
      {"ab\0cd"sv, false, false, false},
      {"tab\there", true, false, false},
      {"hub\x1b[2J", true, false, false},
      {"..", true, true, false},
      {"../x", true, true, false},
      {"/etc/passwd", true, true, false},
      {"", true, true, false},
  };
  for (const auto& [value, password, text, file_name] : cases) {
    EXPECT_EQ(static_cast<bool>(CheckHostPassword("password", value)), password) << Quote(value);
    EXPECT_EQ(static_cast<bool>(CheckHostLine("ssid", value)), password) << Quote(value);
    EXPECT_EQ(static_cast<bool>(CheckHostText("name", value)), text) << Quote(value);
    EXPECT_EQ(static_cast<bool>(CheckHostFileName("file", value)), file_name) << Quote(value);
  }
  EXPECT_TRUE(CheckHostFileName("file", std::string(255, 'x')));
  EXPECT_FALSE(CheckHostFileName("file", std::string(256, 'x')));
  // The error names the value and keeps its content out of the log.
  const Status refused = CheckHostText("certCN", "hub\n/CN=bank.example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "certCN holds a control character");
}

}  // namespace
}  // namespace velmor::admin
