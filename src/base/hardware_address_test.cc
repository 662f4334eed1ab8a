#include "base/hardware_address.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(HardwareAddressTest, ReadsEveryLengthInEachForm) {
  const struct {
    std::string_view text;
    std::string_view normalised;
  } cases[] = {
      {"00:80:45:1a:2b:3c", "00:80:45:1a:2b:3c"},
      {"00-80-45-1A-2B-3C", "00:80:45:1a:2b:3c"},
      {"0080.451A.2b3c", "00:80:45:1a:2b:3c"},
      {"02:00:5e:10:00:00:00:01", "02:00:5e:10:00:00:00:01"},
      {"0200.5e10.0000.0001", "02:00:5e:10:00:00:00:01"},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01",
       "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"},
      {"0000.0000.fe80.0000.0000.0000.0200.5e10.0000.0001",
       "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"},
  };
  for (const auto& [text, normalised] : cases) {
    const Result<HardwareAddress> address = ParseHardwareAddress(text);
    ASSERT_TRUE(address) << text << ": " << address.error().Text();
    EXPECT_EQ(FormatHardwareAddress(*address), normalised) << text;
  }
}

TEST(HardwareAddressTest, RefusesOtherTextsNamingThem) {
  const std::string_view refused[] = {
      "",
      "00:80:45:1a:2b",            // five bytes
      "00:80:45:1a:2b:3c:4d",      // seven
      "00:80:45:1a:2b:3c:",        // a separator too many
      "00:80-45:1a:2b:3c",         // mixed separators
      "00:80:45:1a:2b:3g",         // not hexadecimal
      "0:80:45:1a:2b:3c:4",        // a digit short in a pair
      "0080.451a.2b3c.",           // trailing dot
      "00.80.45.1a.2b.3c",         // dots between pairs
      "008045.1a2b3c",             // groups of six
      "00 80 45 1a 2b 3c",         // blanks
      "001122334455667788990011",  // no separators
  };
  for (const std::string_view text : refused) {
    const Result<HardwareAddress> address = ParseHardwareAddress(text);
    ASSERT_FALSE(address) << text;
    EXPECT_TRUE(address.error().Is(kErrInvalidHardwareAddress)) << text;
    EXPECT_NE(address.error().Text().find(text), std::string::npos) << address.error().Text();
  }
}

}  // namespace
}  // namespace velmor
