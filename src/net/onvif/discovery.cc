#include "net/onvif/discovery.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>

#include "base/task.h"
#include "base/text.h"
#include "base/uuid.h"
#include "net/interfaces.h"
#include "net/onvif/reply_values.h"
#include "net/onvif/soap.h"
#include "net/udp.h"
#include "net/url.h"
#include "value/xml/xml.h"

namespace velmor::onvif {
namespace {

constexpr std::string_view kAddressingNamespace =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kDiscoveryNamespace = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr std::string_view kNetworkNamespace = "http://www.onvif.org/ver10/network/wsdl";
constexpr std::string_view kDiscoveryTarget = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr std::string_view kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr std::string_view kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr std::string_view kNameScope = "onvif://www.onvif.org/name/";
constexpr std::string_view kUuidPrefix = "urn:uuid:";
constexpr size_t kReceiveBuffer = 10240;
// How long after its window a probe may go on trying the addresses of the devices that replied:
// two tries at the SOAP client's limit. Every try at a dead address takes seconds, and a reply may
// list hundreds of them, so without an end one datagram would hold the scan for many minutes.
constexpr Duration kTryingAllowance = 10s;
// The devices that one probe keeps. Any host on the network may reply to a probe as often as it
// likes, each time as another device: a flood of replies was held whole until the window ended.
constexpr size_t kMaxDevicesOfProbe = 1024;
// The devices that one host may reply as in a probe. A camera is one, a recorder that answers for
// its channels a few; a host that replies as ever new devices leaves the others room.
constexpr size_t kMaxDevicesOfHost = 8;

// The child of `match` whose name differs from `name` at most in letter case, when it is text.
std::string ChildText(const Value& match, std::string_view name) {
  for (const auto& [key, value] : match.Members()) {
    if (EqualsIgnoreCase(key, name)) return ReplyText(value);
  }
  return {};
}

const Value& Child(const Value& match, std::string_view name) {
  static const Value kNull;
  for (const auto& [key, value] : match.Members()) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return kNull;
}

}  // namespace

std::string BuildProbe(std::string_view message_id) {
  return CompactXml(fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
      <s:Envelope xmlns:s="{}" xmlns:w="{}" xmlns:d="{}" xmlns:dn="{}">
        <s:Header>
          <w:MessageID>{}</w:MessageID>
          <w:To s:mustUnderstand="true">{}</w:To>
          <w:Action s:mustUnderstand="true">{}</w:Action>
          <w:ReplyTo><w:Address>{}</w:Address></w:ReplyTo>
        </s:Header>
        <s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>
      </s:Envelope>)",
      kSoapNamespace, kAddressingNamespace, kDiscoveryNamespace, kNetworkNamespace, message_id,
      kDiscoveryTarget, kProbeAction, kAnonymous));
}

Result<ProbeMatch> ReadDiscoveryResponse(std::string_view datagram, std::string_view message_id) {
  const Value reply = TRY(xml::Parse(datagram));
  if (xml::TextAt(reply, "Envelope.Header.RelatesTo") != message_id) {
    return kErrWrongDiscoveryResponse;
  }
  const Value match =
      xml::FirstAt(reply, "Envelope.Body.ProbeMatches.ProbeMatch").value_or(Value());
  ProbeMatch result;
  if (match.IsObject()) {
    result.types = ChildText(match, "Types");
    result.scopes = ChildText(match, "Scopes");
    result.xaddrs = ChildText(match, "XAddrs");
    result.metadata_version = ChildText(match, "MetadataVersion");
    result.endpoint_reference_address = ChildText(Child(match, "EndpointReference"), "Address");
  }
  if (result.xaddrs.empty()) return Error("device does not have any xAddr");
  return result;
}

AddressRule RefuseOwnAndNamedAddresses(std::vector<net::IpAddress> own) {
  return [own = std::move(own)](std::string_view xaddr) {
    const Result<net::Url> url = net::Url::Parse(xaddr);
    if (!url) return false;
    const std::optional<net::IpAddress> host = net::IpAddress::Parse(url->Hostname());
    return host && host->IsGlobalUnicast() && std::ranges::find(own, *host) == own.end();
  };
}

Result<ProbeMatch> KeepAddresses(ProbeMatch match, const AddressRule& rule) {
  std::vector<std::string> kept;
  for (std::string& address : Split(match.xaddrs, " ")) {
    if (!address.empty() && rule(address)) kept.push_back(std::move(address));
  }
  if (kept.empty()) return Errorf("no address of the reply may be asked: {}", match.xaddrs);
  match.xaddrs = Join(kept, " ");
  return match;
}

Device DeviceFromProbeMatch(const ProbeMatch& match) {
  Device device;
  device.id = match.endpoint_reference_address;
  if (const size_t prefix = device.id.find(kUuidPrefix); prefix != std::string::npos) {
    device.id.erase(prefix, kUuidPrefix.size());
  }
  for (const std::string& scope : Split(match.scopes, " ")) {
    if (scope.size() >= kNameScope.size() && scope.starts_with(kNameScope)) {
      device.name = ReplaceAll(scope.substr(kNameScope.size()), "_", " ");
      break;
    }
  }
  device.xaddr = Split(match.xaddrs, " ").front();
  return device;
}

Device CreateDeviceFromProbeMatch(const Context& context, const ProbeMatch& match) {
  Device device = DeviceFromProbeMatch(match);
  for (const std::string& address : Split(match.xaddrs, " ")) {
    const Reachability reachability = IsXaddrReachable(context, address);
    if (!reachability.reachable) continue;
    device.xaddr = address;
    device.reachable = true;
    device.offset = reachability.device_time - Time::Now();
    break;
  }
  return device;
}

Reachability IsXaddrReachable(const Context& context, std::string_view xaddr) {
  const Device bare{.xaddr = std::string(xaddr)};
  const Result<SystemDateTime> time = bare.GetSystemDateAndTime(context);
  if (!time) return {};
  // A device that tells no UTC time is taken to agree with the local clock.
  if (time->utc_date_time.date.year <= 0) return {true, Time::Now()};
  return {true, time->utc_date_time.ToTime()};
}

DiscoveryResult DiscoverDevices(const Context& context, std::string_view local_address,
                                Duration window, const AddressRule& rule) {
  DiscoveryResult result{.addr = std::string(local_address)};
  const std::string message_id = fmt::format("{}{}", kUuidPrefix, Uuid::Random().ToString());
  const std::string probe = BuildProbe(message_id);

  const Result<std::vector<net::Endpoint>> group = net::Resolve(context, kDiscoveryGroup);
  if (!group) {
    result.err = group.error();
    return result;
  }
  Result<net::UdpSocket> socket =
      net::UdpSocket::Bind(net::JoinHostPort(local_address, kProbePort));
  if (!socket) {
    result.err = socket.error();
    return result;
  }

  const Context listening = context.WithTimeout(window);
  if (!socket->SendTo(listening, probe, group->front())) return result;

  std::vector<std::pair<ProbeMatch, net::IpAddress>> matches;
  // Replies over UDP come again, and only the first of a device is worth a try.
  std::set<std::string, std::less<>> endpoints;
  std::map<net::IpAddress, size_t> devices_of_host;
  std::array<char, kReceiveBuffer> buffer{};
  while (true) {
    const Result<net::UdpSocket::Datagram> datagram = socket->Receive(listening, buffer);
    if (!datagram) {
      // The end of the window is the normal end; the caller's end or a failure is not.
      if (!datagram.Is(kErrDeadlineExceeded) || context.Done()) result.err = datagram.error();
      break;
    }
    // Once the probe has all it keeps, the rest of the window's replies are read and dropped.
    if (matches.size() >= kMaxDevicesOfProbe) continue;
    Result<ProbeMatch> match = ReadDiscoveryResponse(datagram->data, message_id);
    if (!match) continue;
    if (rule) match = KeepAddresses(std::move(*match), rule);
    if (!match) continue;
    const std::string endpoint = DeviceFromProbeMatch(*match).id;
    if (!endpoint.empty() && endpoints.contains(endpoint)) continue;
    if (++devices_of_host[datagram->sender.ip] > kMaxDevicesOfHost) continue;
    if (!endpoint.empty()) endpoints.insert(endpoint);
    matches.emplace_back(std::move(*match), datagram->sender.ip);
  }
  // A device whose turn comes after the allowance is listed untried, as one that did not answer.
  const Context trying = context.WithTimeout(kTryingAllowance);
  for (const auto& [match, source] : matches) {
    Device device = CreateDeviceFromProbeMatch(trying, match);
    device.source = source.ToString();
    result.devices.push_back(std::move(device));
  }
  return result;
}

std::vector<Device> Discovery::Scan(const Context& context) {
  errors_.clear();
  std::vector<std::string> addresses;
  std::vector<net::IpAddress> own;
  if (const auto listed = net::ListInterfaceAddresses(); !listed) {
    errors_.push_back(listed.error());
  } else {
    for (const net::InterfaceAddress& address : *listed) {
      own.push_back(address.ip);
      if (address.ip.IsGlobalUnicast() && address.ip.IsV4()) {
        addresses.push_back(address.ip.ToString());
      }
    }
  }
  const AddressRule rule = refuse_own_ ? RefuseOwnAndNamedAddresses(std::move(own)) : nullptr;

  std::mutex mutex;
  std::vector<DiscoveryResult> results;
  {
    TaskGroup probes(context);
    for (const std::string& address : addresses) {
      const Status started = probes.Spawn([&, address](const Context& probing) {
        DiscoveryResult result = DiscoverDevices(probing, address, timeout_, rule);
        const std::lock_guard lock(mutex);
        results.push_back(std::move(result));
      });
      if (!started) errors_.push_back(started.error());
    }
    probes.Wait().Ignore();  // The probes give their failures in their results.
  }

  std::vector<Device> devices;
  for (DiscoveryResult& result : results) {
    if (result.err) {
      errors_.push_back(*result.err);
      continue;
    }
    for (Device& device : result.devices) devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace velmor::onvif
