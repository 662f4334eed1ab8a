/*
 * Checks the CRC functions against fixed results for one nine-byte input, taken whole and in two
 * pieces.
 */
#include "base/crc.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr std::string_view kCheckInput = "123456789";

TEST(CrcTest, GivesTheCataloguedCheckValues) {
  EXPECT_EQ(kCrc8(kCheckInput), 0xF4);
  EXPECT_EQ(kCrc8Maxim(kCheckInput), 0xA1);
  EXPECT_EQ(kCrc16Xmodem(kCheckInput), 0x31C3);
  EXPECT_EQ(kCrc16Modbus(kCheckInput), 0x4B37);
  EXPECT_EQ(kCrc32(kCheckInput), 0xCBF43926);

  const Crc<uint32_t> bzip2({.polynomial = 0x04C11DB7, .initial = ~0U, .final_xor = ~0U});
  EXPECT_EQ(bzip2(kCheckInput), 0xFC891918);
}

TEST(CrcTest, TakesDataInPieces) {
  const uint32_t running = kCrc32.Update(kCrc32.Update(kCrc32.Initial(), "1234"), "56789");
  // Update() gives the running value without the closing inversion, which is therefore made here
  // before the comparison.
  EXPECT_EQ(~running, kCrc32(kCheckInput));
}

}  // namespace
}  // namespace velmor
