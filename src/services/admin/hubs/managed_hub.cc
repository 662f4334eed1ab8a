#include "services/admin/hubs/managed_hub.h"

#include "net/address.h"

namespace velmor::admin {
namespace {

bool IsGiven(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> NullIfEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

bool ManagedHub::ValidateHostAndAddresses() {
  bool accepted = false;
  if (IsGiven(host)) {
    if (!net::IsDnsName(*host) && !net::IpAddress::Parse(*host)) return false;
    accepted = true;
  }
  if (IsGiven(ipv4_addr)) {
    if (!net::IsIPv4Text(*ipv4_addr)) return false;
    accepted = true;
  }
  if (IsGiven(ipv6_addr)) {
    if (std::optional<std::string> unzoned = net::WithoutIPv6Zone(*ipv6_addr)) {
      ipv6_addr = std::move(unzoned);
    }
    return net::IsIPv6Text(*ipv6_addr);
  }
  return accepted;
}

ManagedHub MakeManagedHub(const Vss& vss) {
  const VssProperty property = vss.GetProperty();
  const std::string host = property.Host();
  const bool host_is_ipv6 = net::IsIPv6Text(host);
  ManagedHub view{.id = static_cast<uint64_t>(vss.id),
                  .name = vss.name,
                  .vss_id = vss.loomix_id,
                  .hub_account_id = NullIfEmpty(vss.loomix_account_id),
                  .host = NullIfEmpty(host),
                  .ipv4_addr = NullIfEmpty(property.IPv4Addr()),
                  .ipv6_addr = NullIfEmpty(property.IPv6Addr()),
                  .use_block_chain = property.UseBlockChain(),
                  .sever_status = property.ServerStatus(),
                  .loomix_version = vss.loomix_version};
  // A host name, or a bracketed IPv6 host, stands in for a missing IPv4 address too.
  if (!view.ipv4_addr && !host.empty() && !host_is_ipv6) view.ipv4_addr = host;
  if (!view.ipv6_addr && host_is_ipv6) view.ipv6_addr = host;
  return view;
}

http::Response Refusal::PutDirect() const { return BareReply(status, message, cause); }

http::Response Refusal::Put() const { return Envelope::Failure(status, message).Log(cause).Put(); }

}  // namespace velmor::admin
