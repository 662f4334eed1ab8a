/*
 * Checks header fields, dates, cookies and media types, mostly as tables of input and expected
 * text. The header tests build Headers from bytes that could split a line and look at what is
 * stored or written out. The cookie and media type tests cover both reading and writing, so
 * quoting and escaping are checked in both directions.
 */
#include "net/http/headers.h"

#include "base/text.h"
#include "net/http/cookie.h"
#include "net/http/media_type.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

using namespace std::string_view_literals;

TEST(HeadersTest, NoFieldBreaksOutOfItsLine) {
  Headers headers{{"Name", "a\r\nSet-Cookie: b"}, {"Bad\r\nName", "c"}};
  // The value passed in is a view of the very field that Set() removes, so this also checks that
  // Set() copies it first.
  headers.Set("name", headers.Get("NAME"));
  std::string text;
  headers.AppendTo(text);
  EXPECT_EQ(text, "name: a  Set-Cookie: b\r\n");
}

TEST(HeadersTest, NamesHoldOnlyTokenBytesAndValuesLoseOnlyLineBreaks) {
  const std::string_view kept_in_names =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!#$%&'*+^`|~";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string text{'a', c, 'b'};
    Headers headers;
    headers.Add(text, text);
    const bool is_kept = Contains(kept_in_names, c);
    EXPECT_EQ(IsTokenCharacter(c), is_kept) << byte;
    ASSERT_EQ(headers.Empty(), !is_kept) << byte;
    if (is_kept) {
      EXPECT_EQ(headers.Get(text), text) << byte;
    }
  }
  Headers values;
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // All 256 fields share one name and keep their order, so the position of a value in the next
    // loop is the byte it was made with.
    values.Add("Name", std::string{'a', c, 'b'});
  }
  int index = 0;
  for (const auto& [name, value] : values) {
    const char c = static_cast<char>(index++);
    const bool breaks_line = c == '\r' || c == '\n' || c == '\0';
    const std::string expected = breaks_line ? "a b" : std::string{'a', c, 'b'};
    EXPECT_EQ(value, expected) << index - 1;
  }
  EXPECT_FALSE(IsToken(""));
}

TEST(HeadersTest, ReadsAllThreeDateForms) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(FormatDate(ParseDate(text).value()), "Sun, 06 Nov 1994 08:49:37 GMT");
  }
  EXPECT_FALSE(ParseDate("yesterday"));
}

TEST(CookieTest, SetsAndFinds) {
  Headers reply;
  SetCookie(reply,
            {.name = "id", .value = "a b;c", .path = "/", .max_age = -1s, .http_only = true});
  EXPECT_EQ(reply.Get("Set-Cookie"), R"(id="a bc"; Path=/; Max-Age=0; HttpOnly)");

  const Headers request{{"Cookie", "x=1; id=\"a=b\""}, {"Cookie", "id=later; y="}};
  EXPECT_EQ(FindCookie(request, "id"), "a=b");
  EXPECT_EQ(FindCookie(request, "y"), "");
  EXPECT_EQ(FindCookie(request, "ID"), std::nullopt);
}

TEST(MediaTypeTest, ReadsAndWritesParameters) {
  // In the second case `\"` is an escape but `\d` and `\x` are not, so their backslashes stay and
  // are doubled on writing. In the last, pieces 0 and 2 are unescaped and piece 1 is taken as it
  // is, which gives "xA", "y" and "B".
  const std::pair<std::string, std::string> cases[] = {
      {"Text/HTML ; Charset=\"utf-8\";", "text/html; charset=utf-8"},
      {R"(form-data; name="a\"b;c"; filename="C:\dir\x")",
       R"(form-data; filename="C:\\dir\\x"; name="a\"b;c")"},
      {"attachment; filename*=UTF-8''%C3%A9%20.txt; filename=e.txt",
       "attachment; filename*=utf-8''%C3%A9%20.txt"},
      {"a/b; n*0*=utf-8''x%41; n*1=y; n*2*=%42", "a/b; n=xAyB"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(MUST(MediaType::Parse(text)).ToString(), written);
  }
  // The last one fails for its parameters, not its type: a type needs no slash, but `c` and `C`
  // are one name with two values.
  for (const char* text :
       {"", "a/", "a b", "a/b; c", "a/b; c=\"d", "a/b; c=1 d=2", "a; c=1; C=2"}) {
    EXPECT_FALSE(MediaType::Parse(text)) << text;
  }
  EXPECT_EQ(AttachmentDisposition("a\r\nb"), "attachment; filename*=utf-8''a%0D%0Ab");
}

TEST(MediaTypeTest, FindsTypesByExtensionAndContent) {
  EXPECT_EQ(TypeByExtension(".JPG"), "image/jpeg");
  // The built-in table has no `.csv`, so this line rests on the system's table.
  EXPECT_EQ(TypeByExtension(".csv"), "text/csv; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".unheard-of"), "");

  // The `sv` suffix keeps the NUL bytes, at which a plain literal would end.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", kPlainTextType},
      {"<Press> é\n", kPlainTextType},
      {" \n<html>", "text/html; charset=utf-8"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\1\0\0\0WAVEfmt"sv, "audio/wave"},
      {"\0\0\0\24ftypisom\0\0\0\0mp41"sv, "video/mp4"},
      {"RIFF\1", kBinaryType},
  };
  for (const auto& [content, type] : cases) EXPECT_EQ(DetectContentType(content), type);
}

}  // namespace
}  // namespace velmor::http
