#include "net/http/provenance.h"

#include <gtest/gtest.h>

namespace velmor::http {
namespace {

TEST(ProvenanceTest, TellsTheServersOwnPagesFromOthers) {
  const struct {
    Headers headers;
    bool secure;
    Provenance expected;
  } cases[] = {
      {{{"Host", "hub.local"}}, true, Provenance::kUnstated},
      {{{"Host", "hub.local"}, {"Origin", "https://Hub.Local"}}, true, Provenance::kSameHost},
      {{{"Host", "hub.local:443"}, {"Origin", "https://hub.local"}}, true, Provenance::kSameHost},
      {{{"Host", "127.0.0.1:8443"}, {"Origin", "https://127.0.0.1:8443"}},
       true,
       Provenance::kSameHost},
      {{{"Host", "[::1]:8443"}, {"Origin", "https://[::1]:8443"}}, true, Provenance::kSameHost},
      {{{"Host", "hub.local"}, {"Origin", "http://hub.local"}}, false, Provenance::kSameHost},
      {{{"Host", "hub.local"}, {"Origin", "https://evil.example"}}, true, Provenance::kOtherHost},
      {{{"Host", "hub.local:8443"}, {"Origin", "https://hub.local:8444"}},
       true,
       Provenance::kOtherHost},
      // The page's scheme gives its port: an HTTP page is another origin than the HTTPS service.
      {{{"Host", "hub.local"}, {"Origin", "http://hub.local"}}, true, Provenance::kOtherHost},
      {{{"Host", "hub.local"}, {"Origin", "https://hub.local.evil.example"}},
       true,
       Provenance::kOtherHost},
      {{{"Host", "hub.local"}, {"Origin", "null"}}, true, Provenance::kOtherHost},
      {{{"Host", "hub.local"}, {"Origin", ""}}, true, Provenance::kOtherHost},
      {{{"Host", "hub.local"}, {"Origin", "file://hub.local"}}, true, Provenance::kOtherHost},
      {{{"Origin", "https://hub.local"}}, true, Provenance::kOtherHost},  // No Host to match.
      // Without Origin, the page itself.
      {{{"Host", "hub.local"}, {"Referer", "https://hub.local/users?x=1"}},
       true,
       Provenance::kSameHost},
      {{{"Host", "hub.local"}, {"Referer", "https://evil.example/hub.local"}},
       true,
       Provenance::kOtherHost},
      // Origin decides when both are sent.
      {{{"Host", "hub.local"},
        {"Origin", "https://evil.example"},
        {"Referer", "https://hub.local/"}},
       true,
       Provenance::kOtherHost},
      // A browser's own word on the page, also on a link that it follows, which has no Origin.
      {{{"Host", "hub.local"}, {"Sec-Fetch-Site", "cross-site"}}, true, Provenance::kOtherHost},
      {{{"Host", "hub.local"}, {"Sec-Fetch-Site", "same-site"}, {"Origin", "https://hub.local"}},
       true,
       Provenance::kOtherHost},
      {{{"Host", "hub.local"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Referer", "https://hub.local/"}},
       true,
       Provenance::kSameHost},
      {{{"Host", "hub.local"}, {"Sec-Fetch-Site", "none"}}, true, Provenance::kUnstated},
  };
  for (const auto& [headers, secure, expected] : cases) {
    EXPECT_EQ(ProvenanceOf(headers, secure), expected)
        << headers.Get("Host") << " " << headers.Get("Origin") << " " << headers.Get("Referer");
  }
}

TEST(ProvenanceTest, StatesThePageBeforeTheBrowsersWord) {
  const Headers both{{"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.example/"}};
  EXPECT_EQ(StatedProvenance(both), "https://evil.example/");
  EXPECT_EQ(StatedProvenance(Headers{{"Sec-Fetch-Site", "same-site"}}), "same-site");
  EXPECT_EQ(StatedProvenance(Headers{}), "");
}

TEST(ProvenanceTest, ARelayedClientIsTheAddressThatTheRelaysOfThisHostAdded) {
  const auto request = [](std::string_view peer, std::vector<std::string> forwarded) {
    Headers headers;
    for (std::string& hop : forwarded) headers.Add("X-Forwarded-For", std::move(hop));
    return std::pair(net::Endpoint{.ip = *net::IpAddress::Parse(peer), .port = 40000}, headers);
  };
  const struct {
    std::pair<net::Endpoint, Headers> request;
    std::string expected;
  } cases[] = {
      {request("192.0.2.7", {}), "192.0.2.7"},
      // A client off the host is who it is, whatever it says.
      {request("192.0.2.7", {"10.0.0.1"}), "192.0.2.7"},
      {request("127.0.0.1", {"192.0.2.7"}), "192.0.2.7"},
      // Two relays of the host; the client's own entry comes first and is not reached.
      {request("127.0.0.1", {"10.9.9.9, 192.0.2.7", "127.0.0.1"}), "192.0.2.7"},
      {request("127.0.0.1", {"127.0.0.1, 192.0.2.7"}), "192.0.2.7"},
      {request("::1", {"2001:db8::5"}), "2001:db8::5"},
      {request("127.0.0.1", {"no address"}), "127.0.0.1"},
  };
  for (const auto& [made, expected] : cases) {
    EXPECT_EQ(RelayedClient(made.first, made.second), expected)
        << made.second.Get("X-Forwarded-For");
  }
}

}  // namespace
}  // namespace velmor::http
