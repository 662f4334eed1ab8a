#include "net/url.h"

#include <utility>
#include <vector>

#include "net/query.h"
#include "support/expect.h"

namespace velmor::net {
namespace {

TEST(UrlTest, SplitsIntoParts) {
  const Url url =
      MUST(Url::Parse("HTTPS://us%20er:p%40ss@[fe80::1%25eth0]:8443/a%2Fb c?x=%zz#top"));

  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.user, (UserInfo{"us er", "p@ss"}));
  EXPECT_EQ(url.Hostname(), "fe80::1%eth0");
  EXPECT_EQ(url.Port(), "8443");
  EXPECT_EQ(url.Path(), "/a/b c");
  EXPECT_EQ(url.Target(), "/a%2Fb%20c?x=%zz");
  EXPECT_EQ(url.Redacted(), "https://us%20er:xxxxx@[fe80::1%25eth0]:8443/a%2Fb%20c?x=%zz#top");
}

TEST(UrlTest, WritesWhatItRead) {
  for (const char* text : {"", "http://h", "http://h:/a/../b//c", "unix:///run/x.sock", "//h/p",
                           "mailto:a@b?s=1", "localhost:80", "a/b:c", "rtsp://u@h:554/s"}) {
    EXPECT_EQ(MUST(Url::Parse(text)).ToString(), text);
  }
}

TEST(UrlTest, KnowsAHostLabel) {
  const std::string longest(63, 'a');
  for (const std::string& label :
       {std::string("us-east-1"), std::string("europe-west4"), std::string("a"), longest}) {
    EXPECT_TRUE(IsHostLabel(label)) << label;
  }
  for (const std::string& label :
       {std::string(), longest + "a", std::string("-us"), std::string("us-"),
        std::string("us.evil.example"), std::string("us/x"), std::string("us east")}) {
    EXPECT_FALSE(IsHostLabel(label)) << label;
  }
}

TEST(UrlTest, RefusesWhatIsMalformed) {
  const std::pair<std::string, std::string> cases[] = {
      {"://h", "missing protocol scheme"},
      {"10.0.0.1:80/x", "first path segment in URL cannot contain colon"},
      {"http://h:8o", R"(invalid port ":8o" after host)"},
      {"http://[::1/", "missing ']' in host"},
      {"http://a b/", R"(invalid character " " in host name)"},
      {"http://a%2fb/", R"(invalid URL escape "%2f")"},
      {"http://h/%4", R"(invalid URL escape "%4")"},
      {"http://a b@h/", "invalid userinfo"},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(ErrorText(Url::Parse(text)), "parse \"" + text + "\": " + reason);
  }
  EXPECT_FALSE(Url::Parse("http://h/?a\r\nb"));
}

TEST(UrlTest, ResolvesReferences) {
  const Url base = MUST(Url::Parse("http://a/b/c/d;p?q"));
  const std::pair<std::string, std::string> cases[] = {
      {"g", "http://a/b/c/g"},      {"/g", "http://a/g"},           {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"#s", "http://a/b/c/d;p?q#s"}, {"..", "http://a/b/"},
      {"../../../g", "http://a/g"}, {"./g/.", "http://a/b/c/g/"},   {"ftp://x/./y", "ftp://x/y"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(base.Resolve(MUST(Url::Parse(reference))).ToString(), expected) << reference;
  }
}

TEST(UrlTest, EscapesForEachPlace) {
  EXPECT_EQ(EscapeSegment("a/b c+é?"), "a%2Fb%20c+%C3%A9%3F");
  EXPECT_EQ(EscapePath("a/b c%"), "a/b%20c%25");
  EXPECT_EQ(EscapeQuery("a/b c+&"), "a%2Fb+c%2B%26");
  EXPECT_EQ(UnescapeQueryLeniently("a+%2B%zz%"), "a +%zz%");
}

TEST(QueryTest, IsAsStrictAsAsked) {
  EXPECT_EQ(ErrorText(Query::Parse("a=1;b=2")), "invalid semicolon separator in query");
  EXPECT_EQ(ErrorText(Query::Parse("a=%zz")), R"(invalid URL escape "%zz")");

  const Query query = Query::ParseLeniently("z=2&a=%zz&z=1+1&&flag&b;c=3");
  EXPECT_EQ(query.Get("z"), "2");
  EXPECT_EQ(query.Find("flag"), "");
  EXPECT_EQ(query.Find("a"), std::nullopt);
  EXPECT_EQ(query.Encode(), "flag=&z=2&z=1+1");
}

TEST(UrlTest, RedactsPasswordsInTextsThatQuoteUrls) {
  const struct {
    std::string_view text, redacted;
  } cases[] = {
      {R"(parse "rtsp://admin:se:cr@t@cam:5 54/x": invalid port)",
       R"(parse "rtsp://admin:xxxxx@cam:5 54/x": invalid port)"},
      {"rtsp://admin@cam/x and http://u:p@h/", "rtsp://admin@cam/x and http://u:xxxxx@h/"},
      {"rtsp://cam/a@b", "rtsp://cam/a@b"},
      {R"(parse "rtsp://admin:p/s?s#@cam/x": invalid port)",
       R"(parse "rtsp://admin:xxxxx@cam/x": invalid port)"},
      {"rtsp://admin:p/ss@cam/a@b", "rtsp://admin:xxxxx@b"},
      {"no url", "no url"},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(RedactPasswords(text), redacted) << text;
}

TEST(UrlTest, KnowsTheSameSecureServer) {
  const Url from = *Url::Parse("https://Upload.example/files?x=1");
  for (const auto& [to, same] : std::vector<std::pair<std::string, bool>>{
           {"https://upload.example/session?id=1", true},
           {"https://upload.example:443/session", true},
           {"https://upload.example:8443/session", false},
           {"http://upload.example/session", false},
           {"https://upload.example.evil/session", false},
           {"https://elsewhere.example/session", false},
       }) {
    EXPECT_EQ(IsSameSecureServer(from, *Url::Parse(to)), same) << to;
  }
}

}  // namespace
}  // namespace velmor::net
