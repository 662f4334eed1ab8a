/*
 * Compares whole conversions with streamed ones over the same cases, fed a byte at a time, and
 * checks what bad input, unknown names and unrepresentable characters give, and how much memory
 * decoding holds.
 */
#include "base/charset/charset.h"

#include "base/memory_account.h"
#include "support/expect.h"

namespace velmor::charset {
namespace {

// Cuts the stream at every possible place.
class TrickleReader : public StringReader {
 public:
  using StringReader::StringReader;
  // Asks for one byte at most, so `buffer` must not be empty.
  Result<size_t> Read(std::span<char> buffer) override {
    return StringReader::Read(buffer.first(1));
  }
};

struct Case {
  std::string_view encoding, bytes, text;
};

void ExpectDecodes(const Case& test) {
  EXPECT_EQ(MUST(Decode(test.bytes, test.encoding)), test.text);
  TrickleReader source{std::string(test.bytes)};
  EXPECT_EQ(MUST(ReadAll(*MUST(NewReader(source, test.encoding)))), test.text);
}

TEST(CharsetTest, ConvertsBothWaysWholeAndByteByByte) {
  // In the last case the b stays in the Roman set that the yen sign chose, so the only escape
  // sequence after it is the one that Finish() writes.
  const Case cases[] = {
      {"UTF-8", "aあ😀", "aあ😀"},
      {"SJIS", "\x82\xA0\xB1\\~\x1A\x7F", "あｱ\\~\x1A\x7F"},
      {"Shift_JIS", "\x87\x40\x81\x60\xFB\xFC", "①～髙"},
      {"euc-jp", "\xA4\xA2\x8E\xB1\xAD\xA1\xFC\xE2", "あｱ①髙"},
      {"iso-2022-jp", "a\x1B$B$\"\x1B(J\\b\x1B(B", "aあ¥b"},
  };
  for (const Case& test : cases) {
    ExpectDecodes(test);
    EXPECT_EQ(MUST(Encode(test.text, test.encoding)), test.bytes);

    StringWriter target;
    const auto writer = MUST(NewWriter(target, test.encoding));
    for (const char& byte : test.text) ASSERT_OK(writer->Write({&byte, 1}));
    ASSERT_OK(writer->Close());
    EXPECT_EQ(target.Text(), test.bytes);
  }
}

TEST(CharsetTest, DecodesWhatItNeverWritesAndReplacesWhatIsBad) {
  // Only a leading mark is dropped. A comma after a broken character survives, and an escape
  // sequence inside a pair still takes effect.
  const Case cases[] = {
      {"utf8", "\uFEFFa\uFEFF\xFF\xE3\x81", "a\uFEFF\uFFFD\uFFFD"},
      {"sjis", "\x82,\xFF\xF0\x40\x82", "\uFFFD,\uFFFD\uE000\uFFFD"},
      {"eucjp", "\x8F\xB0\xA1\xA4,\x8F\xB0", "丂\uFFFD,\uFFFD"},
      {"iso2022jp", "\x1B(I1\x1B$@$\x1B(B\x1Bx\x80", "ｱ\uFFFD\uFFFDx\uFFFD"},
  };
  for (const Case& test : cases) ExpectDecodes(test);
}

// Decoded a character at a time into a growing text, 8 MiB of bytes held 16 MiB at their peak.
TEST(CharsetTest, DecodingCostsTheSizeOfTheText) {
  constexpr size_t kMiB = size_t{1} << 20;
  MemoryRoom room(256 * kMiB, 128 * kMiB);
  // The first text is valid and is copied at once; the second ends in a bad byte and takes the
  // path that measures first.
  for (const std::string& bytes :
       {"\uFEFF" + std::string(8 * kMiB, 'x'), std::string(8 * kMiB, 'x') + "\xFF"}) {
    const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
    {
      const MemoryAccount::Scope charged(account);
      const std::string text = MUST(Decode(bytes, "utf-8"));
      EXPECT_EQ(text.size(), 8 * kMiB + (bytes.back() == 'x' ? 0 : 3));
      EXPECT_EQ(text.substr(0, 2), "xx");
    }
    // Leaves room for one copy of the text but not for two.
    EXPECT_LT(account->Peak(), 9 * kMiB) << bytes.back();
  }
}

TEST(CharsetTest, RefusesUnknownNamesAndMissingCharacters) {
  EXPECT_EQ(ErrorText(Decode("", "Utf-8")), "unknown encoding: \"Utf-8\"");
  for (const std::string_view encoding : {"sjis", "eucjp", "iso2022jp"}) {
    EXPECT_TRUE(Encode("a😀", encoding).Is(kErrUnrepresentable));
  }
  // An escape character in the text would read back as a change of character set.
  EXPECT_TRUE(Encode("\x1B$B", "iso2022jp").Is(kErrUnrepresentable));
}

}  // namespace
}  // namespace velmor::charset
