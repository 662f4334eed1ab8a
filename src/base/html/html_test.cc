#include <gtest/gtest.h>

#include "base/html/decoding.h"
#include "base/html/plain_text.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::html {
namespace {

using namespace std::string_literals;

TEST(HtmlTest, RendersTextLinesAndLinks) {
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE html><title>T</title><style>p{}</style><H1>Hot</H1>\n<p>It  is\n<b>31</b>&deg;C",
       "Hot\n\nIt is 31°C"},
      {"a<br>\n b<br><br>c<hr>d", "a\nb\n\nc\n\n----\n\nd"},
      {"<ul><li><p>one<li></li><li> two</ul>", "* one\n*\n* two"},
      {"<table><tr><th>a</th> <td>1<tr><td>b<td>2</table>", "a\t1\nb\t2"},
      {"<a href='http://x/?a&amp;b'>see</a>, <a href=mailto:a@x>a@x</a> <a href=#top>up</a>",
       "see (http://x/?a&b), a@x up"},
      {"<pre> a\n  b</pre><img alt=\"1 > 0\">", " a\n  b\n\n1 > 0"},
      {"1 < 2 &lt; 3 & <!-- <p> --><script>'</b>'</SCRIPT>&#x20AC;<a href='cut", "1 < 2 < 3 & €"},
      {"<table><math><td><mo><select></table>x", "x"},
      {Repeat("<div>", 100000) + "deep", "deep"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(ToPlainText(html), text) << html.substr(0, 99);
}

TEST(HtmlTest, FindsTheEncoding) {
  const struct {
    std::string bytes;
    std::string_view charset;
    std::string_view ending;
  } cases[] = {
      {"\xFF\xFE\xE9\0"s, "shift_jis", "é"},
      {"<meta charset=koi8-r>\x82\xA0", " X-SJIS ", "あ"},
      {"<!-- <meta charset=gbk> --><META CHARSET='koi8-r'>\xC1", "unknown", "а"},
      {"<meta http-equiv=Content-Type content='text/html; charset=gb2312'>\xD6\xD0\xFF", "", "中�"},
      {"<meta content='charset=gbk'>\x80\x81", "", "€\u0081"},
      {"<meta charset=utf-16>é", "", "é"},
      {Repeat(" ", 1024) + "<meta charset=gbk>é", "", "é"},
      {"\x80", "iso-8859-1", "€"},
      {"\0\xE9"s, "utf-16be", "é"},
      {"\xE0", "windows-1255", "א"},
      {"anything", "iso-2022-kr", "�"},
  };
  for (const auto& [bytes, charset, ending] : cases) {
    const std::string text = MUST(Decode(bytes, charset));
    EXPECT_TRUE(text.ends_with(ending)) << text;
  }
}

}  // namespace
}  // namespace velmor::html
