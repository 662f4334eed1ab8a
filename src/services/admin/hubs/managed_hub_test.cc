#include "services/admin/hubs/managed_hub.h"

#include <gtest/gtest.h>

namespace velmor::admin {
namespace {

TEST(ManagedHubTest, ChecksTheHostAndAddressesInTheirOrder) {
  using Text = std::optional<std::string>;
  const struct {
    Text host;
    Text ipv4;
    Text ipv6;
    bool valid;
    Text ipv6_after;
  } cases[] = {
      {"hub.local", {}, {}, true, {}},
      {"10.0.0.1", {}, {}, true, {}},
      {"::1", {}, {}, true, {}},
      {{}, "10.0.0.1", {}, true, {}},
      {{}, {}, "fe80::1%eth0", true, "fe80::1"},
      {"", "", "", false, ""},
      {{}, {}, {}, false, {}},
      {"-hub", {}, {}, false, {}},
      {"hub.local", "fe80::1", {}, false, {}},
      // An IPv6 address decides alone once host and IPv4 address have passed.
      {"hub.local", {}, "10.0.0.1", false, "10.0.0.1"},
      {"bad host", {}, "fe80::1", false, "fe80::1"},
  };
  for (const auto& [host, ipv4, ipv6, valid, ipv6_after] : cases) {
    ManagedHub view{.host = host, .ipv4_addr = ipv4, .ipv6_addr = ipv6};
    EXPECT_EQ(view.ValidateHostAndAddresses(), valid) << host.value_or("-") << ipv4.value_or("-");
    EXPECT_EQ(view.ipv6_addr, ipv6_after) << ipv6.value_or("-");
  }
}

TEST(ManagedHubTest, AHostStandsInForAMissingAddress) {
  const struct {
    std::string host;
    std::string ipv4;
    std::optional<std::string> shown_ipv4;
    std::optional<std::string> shown_ipv6;
  } cases[] = {
      {"hub.local", "", "hub.local", std::nullopt},
      {"[fe80::1]", "", "[fe80::1]", std::nullopt},
      {"fe80::1", "", std::nullopt, "fe80::1"},
      {"hub.local", "10.0.0.2", "10.0.0.2", std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& [host, ipv4, shown_ipv4, shown_ipv6] : cases) {
    Vss vss{.loomix_id = "hub-1"};
    VssProperty property;
    if (!host.empty()) property.SetHost(host);
    if (!ipv4.empty()) property.SetIPv4Addr(ipv4);
    vss.PutProperty(property);
    const ManagedHub view = MakeManagedHub(vss);
    EXPECT_EQ(view.ipv4_addr, shown_ipv4) << host;
    EXPECT_EQ(view.ipv6_addr, shown_ipv6) << host;
    EXPECT_EQ(view.host.has_value(), !host.empty());
    EXPECT_EQ(view.hub_account_id, std::nullopt);
  }
}

}  // namespace
}  // namespace velmor::admin
