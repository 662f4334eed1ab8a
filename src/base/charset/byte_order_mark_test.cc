/*
 * Decodes one text from six byte dumps, with and without a mark, in UTF-8 and both byte orders of
 * UTF-16 and UTF-32.
 */
#include "base/charset/byte_order_mark.h"

#include "base/bytes.h"
#include "support/expect.h"

namespace velmor::charset {
namespace {

TEST(ByteOrderMarkTest, ChoosesTheEncoding) {
  // Each dump ends in something malformed: a stray FF, a unit cut short, a lone low surrogate, or
  // 0x110000.
  for (const std::string_view dump :
       {"61 F0 9F 98 80 FF", "EF BB BF 61 F0 9F 98 80 FF", "FF FE 61 00 3D D8 00 DE 00",
        "FE FF 00 61 D8 3D DE 00 DE 00", "FF FE 00 00 61 00 00 00 00 F6 01 00 00 00 11 00",
        "00 00 FE FF 00 00 00 61 00 01 F6 00 00 00"}) {
    EXPECT_EQ(DecodeByByteOrderMark(BytesFromDump(dump)), "a😀\uFFFD") << dump;
  }
}

}  // namespace
}  // namespace velmor::charset
