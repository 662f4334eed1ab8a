#include "value/msgpack.h"

#include "base/bytes.h"
#include "support/expect.h"

namespace velmor::msgpack {
namespace {

TEST(MsgpackTest, EachValueHasItsMostCompactForm) {
  const struct {
    Value value;
    std::string_view dump;
  } cases[] = {
      {127, "7F"},
      {-32, "E0"},
      {-33, "D0 DF"},
      {-128, "D0 80"},
      {200, "D1 00 C8"},
      {200U, "CC C8"},
      {32768, "D2 00 00 80 00"},
      {65536U, "CE 00 01 00 00"},
      {INT64_MIN, "D3 80 00 00 00 00 00 00 00"},
      {UINT64_MAX, "CF FF FF FF FF FF FF FF FF"},
      {1.5F, "CA 3F C0 00 00"},
      {1.5, "CB 3F F8 00 00 00 00 00 00"},
      {Blob{""}, "C4 00"},
      {Time::FromUnix(-1, 2), "C7 0C 05 FF FF FF FF FF FF FF FF 00 00 00 02"},
      {Object{{"a", List{nullptr, true, false}}}, "81 A1 61 93 C0 C3 C2"},
  };
  for (const auto& [value, dump] : cases) {
    EXPECT_EQ(DumpBytes(MUST(Encode(value))), dump);
    EXPECT_EQ(MUST(Decode(BytesFromDump(dump))), value);
  }
}

TEST(MsgpackTest, LengthsGrowIntoLargerForms) {
  const struct {
    Value value;
    std::string_view head;
  } cases[] = {{std::string(31, 'x'), "BF 78 78"},
               {std::string(32, 'x'), "D9 20 78"},
               {std::string(256, 'x'), "DA 01 00"},
               {Blob{std::string(65536, 'x')}, "C6 00 01"},
               {List(16), "DC 00 10"}};
  for (const auto& [value, head] : cases) {
    const std::string bytes = MUST(Encode(value));
    EXPECT_EQ(DumpBytes(bytes.substr(0, 3)), head);
    EXPECT_TRUE(MUST(Decode(bytes)) == value);
  }
}

TEST(MsgpackTest, AMapKeyMustBeAText) {
  // Keys in each form of a text, and of other kinds, which are named.
  EXPECT_EQ(MUST(Decode(BytesFromDump("82 A1 62 01 D9 01 61 02"))),
            Value(Object{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(MUST(Decode(BytesFromDump("81 DA 00 00 C0"))), Value(Object{{"", nullptr}}));
  const struct {
    std::string_view dump;
    std::string_view error;
  } refused[] = {{"81 01 01", "msgpack: map key of type int64"},
                 {"81 91 A1 61 01", "msgpack: map key of type array"},
                 {"81 C4 01 61 01", "msgpack: map key of type bytes"},
                 {"81 80 01", "msgpack: map key of type object"}};
  for (const auto& [dump, error] : refused) {
    EXPECT_EQ(ErrorText(Decode(BytesFromDump(dump))), error) << dump;
  }
  EXPECT_TRUE(Decode(BytesFromDump("81 D9")).Is(kErrUnexpectedEnd));
  EXPECT_TRUE(Decode(BytesFromDump("81 A2 61")).Is(kErrUnexpectedEnd));
}

TEST(MsgpackTest, ReadsNoFurtherThanTheValue) {
  StringReader stream("\x03raw\xC3");
  EXPECT_EQ(MUST(Read(stream)), Value(3));
  EXPECT_EQ(MUST(ReadExactly(stream, 3)), "raw");
  EXPECT_EQ(MUST(Read(stream)), Value(true));
  EXPECT_TRUE(Read(stream).Is(kErrEndOfStream));
}

TEST(MsgpackTest, RefusesHostileInput) {
  for (const char* dump : {"DD FF FF FF FF", "DB FF FF FF FF 61", "81 A1 61", "CD 01"}) {
    EXPECT_TRUE(Decode(BytesFromDump(dump)).Is(kErrUnexpectedEnd)) << dump;
  }
  for (const char* dump : {"C1", "81 01 01", "C7 01 07 00"}) {
    EXPECT_FALSE(Decode(BytesFromDump(dump))) << dump;
  }
  EXPECT_EQ(ErrorText(Decode(std::string(100'000, '\x91'))), "msgpack: exceeded max depth");
}

TEST(MsgpackTest, ABudgetBoundsWhatTheValuesTakeUpAsTheyAreDecoded) {
  // Each nil byte would become a whole value: far more than the input's size.
  const std::string nils = BytesFromDump("DD 00 10 00 00") + std::string(size_t{1} << 20, '\xC0');
  Budget nil_budget(size_t{4} << 20);
  EXPECT_EQ(ErrorText(Decode(nils, nil_budget)), "msgpack: more than 4194304 bytes");

  // A declared length alone is refused before anything is read, and one within the budget is not.
  Budget text_budget(1000);
  EXPECT_TRUE(Decode(BytesFromDump("DB 7F FF FF FF 61"), text_budget).Is(kErrTooLarge));
  Budget array_budget(1000);
  EXPECT_TRUE(Decode(BytesFromDump("DD FF FF FF FF"), array_budget).Is(kErrUnexpectedEnd));

  // Values read one after another share it.
  const std::string small = MUST(Encode(Object{{"k", List{1, "two", Blob{"3"}}}}));
  Budget shared(1000);
  StringReader stream(small + small + small + small + small + small);
  size_t read = 0;
  while (Read(stream, shared)) ++read;
  EXPECT_GE(read, 2);
  EXPECT_LT(read, 6);
}

}  // namespace
}  // namespace velmor::msgpack
