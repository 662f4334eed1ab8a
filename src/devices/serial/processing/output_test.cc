/*
 * Checks ConvertOutput with a table that pairs an input with its expected result for the types 0
 * to 6, the type being the index into the results. An expected `none` stands for no result. Each
 * input is also tried with a type beyond the list, and a NaN is converted on its own to three
 * types.
 */
#include "devices/serial/processing/output.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "base/bytes.h"

namespace velmor::serial {
namespace {

Value Bytes(std::string_view dump) { return Blob{BytesFromDump(dump)}; }

TEST(OutputTest, ConvertsEachKindOfValueToEachType) {
  // 0x1.8p63 lies above the int64 range and is expected as this value, while its byte form is that
  // of the unsigned 0xC000000000000000.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  const Value none;

  // The columns are the types 0 to 6: byte, bytes, text, integer, float, flag and JSON.
  const struct {
    Value value;
    // Bytes run from the lowest up: -300 is 0x…FED4, so its bytes begin D4 FE and its byte form is
    // 0xD4, or 212. Read back, 01 3C is the integer 0x3C01.
    std::array<Value, 7> converted;
  } cases[] = {
      {~uint64_t{0},
       {255, Bytes("FF FF FF FF FF FF FF FF"), "18446744073709551615", -1, 0x1p64, true, none}},
      {-300, {212, Bytes("D4 FE FF FF FF FF FF FF"), "-300", -300, -300.0, false, none}},
      {3.5F, {3, Bytes("03 00 00 00"), "3.500000", 3, 3.5, true, none}},
      {-1.5, {255, Bytes("FF FF FF FF FF FF FF FF"), "-1.500000", -1, -1.5, false, none}},
      {0x1.8p63,
       {0, Bytes("00 00 00 00 00 00 00 C0"), "13835058055282163712.000000", kLowest, 0x1.8p63, true,
        none}},
      {"42", {52, Bytes("34 32"), "42", 42, 42.0, true, none}},
      {"4.5", {52, Bytes("34 2E 35"), "4.5", none, 4.5, true, none}},
      {"", {none, Bytes(""), "", none, none, false, none}},
      {Bytes("01 3C"), {1, Bytes("01 3C"), "\1<", 0x3C01, 0x3C01p-1074, true, none}},
      {Bytes(""), {none, Bytes(""), "", 0, 0.0, none, none}},
      {true, {1, Bytes("01"), "true", 1, 1.0, true, none}},
      {List{1}, {none, none, none, none, none, none, List{1}}},
  };
  for (const auto& [value, converted] : cases) {
    for (int64_t type = 0; type < std::ssize(converted); ++type) {
      EXPECT_EQ(ConvertOutput(OutputType{type}, value).value_or(none), converted[type])
          << NaturalText(value) << " as type " << type;
    }
    EXPECT_FALSE(ConvertOutput(OutputType{7}, value));
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ConvertOutput(OutputType::kInteger, nan), Value(kLowest));
  EXPECT_EQ(ConvertOutput(OutputType::kString, nan), Value("NaN"));
  EXPECT_EQ(ConvertOutput(OutputType::kByteArray, nan), Bytes("00 00 00 00 00 00 00 80"));
}

}  // namespace
}  // namespace velmor::serial
