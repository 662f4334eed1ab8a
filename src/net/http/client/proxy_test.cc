#include "net/http/client/proxy.h"

#include "support/expect.h"

namespace velmor::http {
namespace {

std::string ProxyFor(const ProxyChooser& chooser, std::string_view url) {
  const net::Url* proxy = chooser.Choose(MUST(net::Url::Parse(url)));
  return proxy != nullptr ? proxy->host : "direct";
}

TEST(ProxyTest, ReadsAddressesAndAddsCredentials) {
  const struct {
    std::string_view address, username, password, expected;
  } cases[] = {
      {"proxy:8080", "", "", "http://proxy:8080"},
      {"proxy:8080", "ann", "p@ss/", "http://ann:p%40ss%2F@proxy:8080"},
      {"https://old:secret@proxy", "ann", "", "https://ann@proxy"},
      {"10.0.0.1:3128", "", "dropped", "http://10.0.0.1:3128"},
  };
  for (const auto& [address, username, password, expected] : cases) {
    EXPECT_EQ(MUST(ParseProxyUrl(address, username, password)).ToString(), expected);
  }
  EXPECT_TRUE(ErrorText(ParseProxyUrl("proxy:port")).starts_with("failed to parse: "));
}

TEST(ProxyTest, ChoosesBySchemeAndExemptions) {
  const struct {
    std::string no_proxy;
    std::string_view url, expected;
  } cases[] = {
      {"", "http://example.com", "plain"},
      {"", "https://example.com", "secure"},
      {"", "ftp://example.com", "direct"},
      {"", "http://LocalHost:81", "direct"},
      {"", "http://127.0.0.9", "direct"},
      {"", "https://[::1]", "direct"},
      {"a.org, *", "http://example.com", "direct"},
      {" Example.com ,", "https://example.COM", "direct"},
      {"example.com", "https://www.example.com", "direct"},
      {"example.com", "https://badexample.com", "secure"},
      {".example.com", "https://example.com", "secure"},
      {".example.com", "https://www.example.com", "direct"},
      {"*.example.com", "https://www.example.com", "direct"},
      {"example.com:443", "https://example.com", "direct"},
      {"example.com:443", "http://example.com", "plain"},
      {"10.1.2.3", "http://10.1.2.3:81", "direct"},
      {"10.1.2.3:80", "http://10.1.2.3:81", "plain"},
      {"2.3", "http://10.1.2.3", "plain"},
      {"10.0.0.0/9", "http://10.127.0.1", "direct"},
      {"10.0.0.0/9", "http://10.128.0.1", "plain"},
      {"10.0.0.0/33", "http://10.0.0.0", "plain"},
      {"fd00::/8", "http://[fd12::1]", "direct"},
      {"::/0", "http://10.0.0.1", "plain"},
      {"fd00::1,[fd00::2]:80", "http://[fd00::2]", "direct"},
      // A name that ends in the root's dot is the same name.
      {"intranet.example", "https://intranet.example.", "direct"},
      {"intranet.example.", "https://intranet.example", "direct"},
      {"intranet.example.", "https://www.intranet.example.", "direct"},
      {".intranet.example.", "https://intranet.example.", "secure"},
      {"", "http://localhost.:81", "direct"},
      {"", "http://localhost..", "plain"},
  };
  for (const auto& [no_proxy, url, expected] : cases) {
    const ProxyChooser chooser({.http = MUST(ParseProxyUrl("plain")),
                                .https = MUST(ParseProxyUrl("secure")),
                                .no_proxy = no_proxy});
    EXPECT_EQ(ProxyFor(chooser, url), expected) << url << " without " << no_proxy;
  }
}

TEST(ProxyTest, OneProxyDoesNotStandInForTheOther) {
  const ProxyChooser chooser({.http = MUST(ParseProxyUrl("plain"))});
  EXPECT_EQ(ProxyFor(chooser, "https://example.com"), "direct");
}

}  // namespace
}  // namespace velmor::http
