/*
 * Runs tables of text through the address helpers and compares each verdict. The first two tests
 * sort text into names, addresses and Host headers; the last two reduce an address, by cutting its
 * zone or by widening an IPv6 client to its /64 network.
 */
#include "net/address.h"

#include <gtest/gtest.h>

namespace velmor::net {
namespace {

TEST(AddressTextTest, TellsDnsNamesFromAddresses) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 and one of 3: 255 characters besides the dots, and one more is too many.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + label63 + ".abc";
  const struct {
    std::string text;
    bool dns;
    bool ipv4;
    bool ipv6;
  } cases[] = {
      {"hub-1.example.com", true, false, false},
      {"_service.local.", true, false, false},
      {"host_", true, false, false},
      {label63 + ".com", true, false, false},
      {label64 + ".com", false, false, false},
      {longest, true, false, false},
      {longest + "d", false, false, false},
      {"-lead.com", false, false, false},
      {"a..b", false, false, false},
      {"host.local:8443", false, false, false},
      {"", false, false, false},
      {"192.168.1.10", false, true, false},
      {"1.2.3", true, false, false},
      {"fe80::1", false, false, true},
      {"::ffff:10.0.0.1", false, true, true},
      {"[fe80::1]", false, false, false},
      {"fe80::1%eth0", false, false, false},
  };
  for (const auto& [text, dns, ipv4, ipv6] : cases) {
    EXPECT_EQ(IsDnsName(text), dns) << text;
    EXPECT_EQ(IsIPv4Text(text), ipv4) << text;
    EXPECT_EQ(IsIPv6Text(text), ipv6) << text;
  }
}

TEST(AddressTextTest, TellsAHostHeaderFromOtherText) {
  for (const std::string_view host : {"hub.local", "hub.local:8443", "localhost:0", "10.0.0.5",
                                      "10.0.0.5:443", "[fe80::1]", "[::1]:65535", "hub."}) {
    EXPECT_TRUE(IsHostHeader(host)) << host;
  }
  // 65536 is one past the highest port. A bare IPv6 address is refused because its colons would be
  // confused with the one before a port.
  for (const std::string_view host :
       {"", ":443", "hub:", "hub:65536", "hub:123456", "hub:-1", "fe80::1", "[fe80::1", "[hub]:1",
        "a b", "hub/x", "h\xc3\x28", "h\xff", "\"x\"", "hub:1:2"}) {
    EXPECT_FALSE(IsHostHeader(host)) << host;
  }
}

TEST(AddressTextTest, CutsTheZoneOfAnIPv6Address) {
  EXPECT_EQ(WithoutIPv6Zone("fe80::1%eth0"), "fe80::1");
  // The cut falls at the last percent sign, so an earlier one stays in the result.
  EXPECT_EQ(WithoutIPv6Zone("fe80::1%25%eth0"), "fe80::1%25");
  EXPECT_EQ(WithoutIPv6Zone("fe80::1"), std::nullopt);
  EXPECT_EQ(WithoutIPv6Zone("host%eth0"), std::nullopt);
}

TEST(AddressTextTest, AClientOfIPv6IsItsNetwork) {
  const struct {
    std::string_view address;
    std::string_view host;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& [address, host] : cases) {
    EXPECT_EQ(ClientHost(address), host) << address;
    if (const std::optional<IpAddress> parsed = IpAddress::Parse(address)) {
      // The overload for a parsed address gives the network without its length, so
      // "2001:db8:1:2::/64" is compared as "2001:db8:1:2::". Text without a slash is compared
      // whole.
      EXPECT_EQ(ClientHost(*parsed).ToString(), host.substr(0, host.find('/'))) << address;
    }
  }
}

}  // namespace
}  // namespace velmor::net
