/*
 * Checks the text, UTF-8 and encoding helpers against literal results, mostly in tables whose loop
 * prints the failing input. Odd bytes are spelt as escapes, so that invalid UTF-8, NUL and
 * look-alike characters stay visible in the source. Where a pair of functions undoes each other,
 * as with quoting and Base64, the test also sends values through both. The tests share no state
 * and can run in any order.
 */
#include "base/text.h"

#include "base/encoding.h"
#include "base/memory_account.h"
#include "base/utf8.h"
#include "support/expect.h"

namespace velmor {
namespace {

using Texts = std::vector<std::string>;
using namespace std::string_view_literals;

TEST(TextTest, TrimsUnicodeSpaceButNoPartOfACharacter) {
  EXPECT_EQ(TrimSpace("\u3000\t a b\u00a0\n"), "a b");
  EXPECT_EQ(TrimSpace("à"), "à");  // Ends in the byte A0.
  // A lone A0 byte is not U+00A0, which is C2 A0 in UTF-8, so it is kept as an invalid byte.
  EXPECT_EQ(TrimSpace(" \xA0 "), "\xA0");
  // U+0085 counts as white space and goes; the control 1F does not, and trimming stops there.
  EXPECT_EQ(TrimSpace("\t\n\v\f\r \u2003 x\x1F\u0085\r\n"), "x\x1F");
  EXPECT_EQ(Trim("//", "/"), "");
}

// A repetition grown as it is made held its old room and the new one at each doubling.
TEST(TextTest, ARepetitionCostsItsOwnSize) {
  constexpr size_t kMiB = size_t{1} << 20;
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  {
    // The inner block frees the text and ends the charging before the peak is read.
    const MemoryAccount::Scope charged(account);
    const std::string repeated = Repeat("ab", 6 * kMiB);
    EXPECT_EQ(repeated.size(), 12 * kMiB);
    // An odd number of bytes at the end straddles two copies of "ab", which shows that they join
    // without a gap.
    EXPECT_EQ(repeated.substr(repeated.size() - 3), "bab");
  }
  // The text takes 12 MiB, so the bound leaves one MiB for all else: a second buffer of even half
  // the size would break it.
  EXPECT_LT(account->Peak(), 13 * kMiB);
}

TEST(TextTest, SplitsAndJoins) {
  EXPECT_EQ(Split(",a,,b,", ","), (Texts{"", "a", "", "b", ""}));
  EXPECT_EQ(Split("", ","), Texts{""});
  EXPECT_EQ(Split("a::b::c", "::", 2), (Texts{"a", "b::c"}));
  EXPECT_EQ(Split("日本x", ""), (Texts{"日", "本", "x"}));
  Texts first_two;
  // The size is tested after the piece is stored, so "b" is still taken, and the false it then
  // gives keeps "c" from being visited.
  ForEachPiece("a,b,c", ",", std::string_view::npos, [&first_two](std::string_view piece) {
    first_two.emplace_back(piece);
    return first_two.size() < 2;
  });
  EXPECT_EQ(first_two, (Texts{"a", "b"}));
  EXPECT_EQ(SplitWords(" a\u3000bc \n"), (Texts{"a", "bc"}));
  // Join() arms the separator after the first text even if that text is empty, hence the leading
  // ", ".
  EXPECT_EQ(Join({"", "a", "b"}, ", "), ", a, b");
  // The first two letters become "a" and the third is left over. The result is not searched again,
  // or "aa" would shrink to "a".
  EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "aa");
  EXPECT_EQ(CutLast("a.b.c", ".").before, "a.b");
}

TEST(TextTest, FindsControlCharactersAndLineBreaks) {
  using namespace std::string_view_literals;
  // The bytes of "é" lie above 7F and are negative where char is signed, so they would pass for
  // controls without the cast in IsAsciiControl(). The row with NUL needs its sv suffix, since a
  // plain literal would end there.
  const struct {
    std::string_view text;
    bool control;
    bool line_break_or_nul;
  } cases[] = {{"plain text, with blanks", false, false},
               {"caf\xc3\xa9", false, false},
               {"a\nb", true, true},
               {"a\rb", true, true},
               {"a\0b"sv, true, true},
               {"a\tb", true, false},
               {"a\x1b[0m", true, false},
               {"a\x7f", true, false},
               {"", false, false}};
  for (const auto& [text, control, line_break_or_nul] : cases) {
    EXPECT_EQ(HasAsciiControl(text), control) << Quote(text);
    EXPECT_EQ(HasLineBreakOrNul(text), line_break_or_nul) << Quote(text);
  }
}

TEST(TextTest, QuotesWhatCannotBeSeenAndReadsItBack) {
  const std::string_view text = "a\"\\\n\0\x7f\xff日\u00a0\U000e0001"sv;
  EXPECT_EQ(Quote(text), R"("a\"\\\n\x00\x7f\xff日\u00a0\U000e0001")");
  EXPECT_EQ(MUST(Unquote(Quote(text))), text);
  // Octal 101 is 64 + 1 = 65, the letter A.
  EXPECT_EQ(MUST(Unquote(R"('\101')")), "A");
  EXPECT_EQ(MUST(Unquote(R"(`a\n`)")), "a\\n");
  // In turn: a lone quote, no quotes, an unknown escape, an escaped closing quote, a bare quote
  // inside, two characters in single quotes, and a surrogate.
  for (const auto* bad : {"\"", "a", R"("\q")", R"("\")", R"("a"b")", "'ab'", R"("\ud800")"}) {
    EXPECT_FALSE(Unquote(bad)) << bad;
  }
}

TEST(TextTest, EscapesControlsOntoOneLineAndKeepsTheRest) {
  // The raw literals hold a backslash and a letter where the input holds one control byte. U+00A0
  // stays as it is here, although Quote() escapes it.
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain, with \\ and \"quotes\"", "plain, with \\ and \"quotes\""},
      {"a\r\nb\tc", R"(a\r\nb\tc)"},
      {"\0\x1b[31m\x7f"sv, R"(\x00\x1b[31m\x7f)"},
      {"next\u0085line\u009b", R"(next\u0085line\u009b)"},
      {"one\u2028line\u2029each", R"(one\u2028line\u2029each)"},
      {"\u00a0caf\u00e9 日本 \U0001f600", "\u00a0caf\u00e9 日本 \U0001f600"},
      {"bad \xff\xc3 end", R"(bad \xff\xc3 end)"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(EscapeControls(text), escaped) << Quote(text);
  }
}

TEST(Utf8Test, CountsEachInvalidByteAsOneCharacter) {
  // An overlong NUL, a surrogate, a value past U+10FFFF, and a character cut short. Each must give
  // as many replacements as it has bytes: 2, 3, 4 and 2.
  for (const auto* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97"}) {
    EXPECT_FALSE(utf8::IsValid(bad));
    EXPECT_EQ(utf8::Repair(bad), Repeat(utf8::kReplacementText, std::string_view(bad).size()));
  }
  // The literal is split before "c" because that is a hexadecimal digit, which would otherwise
  // become part of the escape \x97.
  EXPECT_EQ(utf8::Repair("ab\xff日本\xE6\x97"
                         "c😀"),
            "ab\uFFFD日本\uFFFD\uFFFDc😀");
  EXPECT_TRUE(utf8::IsValid("\uFFFD😀"));
  EXPECT_EQ(utf8::Length("a\xff日"), 3);
  EXPECT_EQ(utf8::Prefix("日本語", 2), "日本");
}

TEST(Utf8Test, MapsCaseCharacterForCharacter) {
  // The capital of "ß" would be the two letters "SS", so a mapping of one character to one leaves
  // it alone.
  EXPECT_EQ(utf8::ToUpper("straße é"), "STRAßE É");
  EXPECT_EQ(utf8::ToLower("ＡΣ"), "ａσ");
  // The small sigma at the end of a word has another form, which must match the same capital.
  EXPECT_TRUE(utf8::EqualFold("Σίσυφος", "ΣΊΣΥΦΟΣ"));
  EXPECT_FALSE(utf8::EqualFold("ab", "a"));
}

TEST(Utf8Test, TellsTextsThatOnlyShowAsThemselves) {
  const struct {
    std::string_view text;
    bool unambiguous;
  } cases[] = {
      {"amy", true},
      {"am\xc3\xbd", true},                             // The composed form.
      {"amy\xcc\x81", false},                           // The same, decomposed.
      {"\xef\xbd\x81\xef\xbd\x8d\xef\xbd\x99", false},  // Full-width letters.
      {"velmor\xe2\x80\x8b", false},                    // A zero-width space.
      {"a\tb", false},
      {"\xff", false},
      {"\xc3\x89lise", true},  // Letter case is no ambiguity.
      {"hub-x/", true},        // Nor is a path; the name's own rules refuse it.
  };
  for (const auto& [text, unambiguous] : cases) {
    EXPECT_EQ(utf8::IsUnambiguous(text), unambiguous) << text;
  }
}

TEST(EncodingTest, Base64RoundTripsInEachForm) {
  EXPECT_EQ(EncodeBase64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(EncodeBase64("\xfb\xff\xfe\xff", kBase64UrlUnpadded), "-__-_w");
  EXPECT_EQ(MUST(DecodeBase64("Zm9v\r\nYg==\n")), "foob");
  for (const Base64Form form : {kBase64, kBase64Unpadded, kBase64Url, kBase64UrlUnpadded}) {
    // Lengths 0 to 6 cover each remainder by three, and so each amount of padding. FB begins with
    // six bits of value 62, where the two alphabets differ.
    for (std::string bytes; bytes.size() < 7; bytes += '\xfb') {
      EXPECT_EQ(MUST(DecodeBase64(EncodeBase64(bytes, form), form)), bytes);
    }
  }
}

TEST(EncodingTest, Base64NamesTheFirstBadByte) {
  // Positions count from 0. Missing padding is blamed on the start of the unfinished group, as in
  // "Zm9vYg", but a half-written one on the end of the text, as in "Zg=".
  const struct {
    std::string_view text;
    Base64Form form;
    int position;
  } cases[] = {{"Zm9vYg", kBase64, 4}, {"Zg==", kBase64Unpadded, 2}, {"Zg==Zg==", kBase64, 4},
               {"Z===", kBase64, 1},   {"Zg=", kBase64, 3},          {"Zm-v", kBase64, 2},
               {"Zg===", kBase64, 4},  {"Zm9vY", kBase64Unpadded, 4}};
  for (const auto& [text, form, position] : cases) {
    EXPECT_EQ(ErrorText(DecodeBase64(text, form)),
              fmt::format("illegal base64 data at input byte {}", position))
        << text;
  }
}

TEST(EncodingTest, Base64WrittenInPiecesIsTheWholeTextEncoded) {
  // The NUL is appended apart because a string made from a literal would stop at it. The 31 bytes
  // leave one over from groups of three.
  const std::string bytes = std::string("any carnal pleasure, and more\xff") + '\0';
  for (const Base64Form form : {kBase64, kBase64Unpadded, kBase64Url}) {
    for (const size_t piece : {1, 2, 3, 4, 7, 64}) {
      StringWriter out;
      Base64Writer encoder(out, form);
      for (size_t at = 0; at < bytes.size(); at += piece) {
        ASSERT_OK(encoder.Write(std::string_view(bytes).substr(at, piece)));
      }
      // How the last, incomplete group is written is known only once the text ends, so the output
      // is compared after this call.
      ASSERT_OK(encoder.Finish());
      EXPECT_EQ(out.Text(), EncodeBase64(bytes, form)) << piece;
    }
  }
  StringWriter nothing;
  Base64Writer empty(nothing);
  ASSERT_OK(empty.Write(""));
  ASSERT_OK(empty.Finish());
  EXPECT_EQ(nothing.Text(), "");
}

TEST(EncodingTest, HexTakesOnlyWholeBytes) {
  EXPECT_EQ(EncodeHex(MUST(DecodeHex("00aBFf"))), "00abff");
  EXPECT_FALSE(DecodeHex("abc"));
  EXPECT_FALSE(DecodeHex("0x"));
}

TEST(EncodingTest, PercentKeepsOnlyUnreservedAndChosenBytes) {
  EXPECT_EQ(EncodePercent("aZ09-_.~ /?%\xff"), "aZ09-_.~%20%2F%3F%25%FF");
  // The second argument names further bytes to keep: blank and slash stay, while "?" is still
  // escaped.
  EXPECT_EQ(EncodePercent("a b/c?d", " /"), "a b/c%3Fd");
  EXPECT_EQ(EncodePercent(std::string_view("\0\n", 2)), "%00%0A");
}

}  // namespace
}  // namespace velmor
