/*
 * Turns what the user wrote into an "address:port". An IP address is answered at once without
 * touching the network; all other text is taken as a friendly name and compared with the "fn="
 * texts of the services that Browser finds. Names are compared after their escapes are decoded.
 */
#include "net/mdns/cast_device.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "net/mdns/browser.h"

namespace velmor::mdns {
namespace {

constexpr uint16_t kCastPort = 8009;
constexpr std::string_view kCastService = "_googlecast._tcp.local";
constexpr Duration kBrowseTime = 3s;

// A port out of range is kept as it is, so that connecting to it fails.
std::optional<std::string> ParseAddress(std::string_view device) {
  // A bare address is tried first, because the colons of one like "fe80::1" are not a port
  // separator.
  if (const auto ip = net::IpAddress::Parse(device)) {
    return net::Endpoint{*ip, kCastPort}.ToString();
  }

  const Result<net::HostPort> parts = net::SplitHostPort(device);
  if (!parts) return std::nullopt;
  const std::optional<net::IpAddress> ip = net::IpAddress::Parse(parts->host);
  const Result<int64_t> port = ParseInt(parts->port);
  // A host that is no IP address, as in "tv:80", makes the whole text a friendly name.
  if (!ip || !port) return std::nullopt;
  return net::JoinHostPort(ip->ToString(), std::to_string(*port));
}

bool IsCalled(const ServiceEntry& entry, std::string_view name) {
  return std::ranges::any_of(entry.texts, [&](std::string_view text) {
    // Even an empty name needs a text with "fn=", so a service without one is never chosen.
    return ConsumePrefix(text, "fn=") && (name.empty() || DecodeFriendlyName(text) == name);
  });
}

}  // namespace

Result<std::string> DiscoverCastDevice(const Context& context, std::string_view device) {
  if (std::optional<std::string> address = ParseAddress(device)) return std::move(*address);

  const Browser browser = TRY(Browser::Open(), "failed to create resolver");
  const auto wanted = [&](const ServiceEntry& entry) { return IsCalled(entry, device); };
  const std::optional<ServiceEntry> entry =
      TRY(browser.Find(context.WithTimeout(kBrowseTime), kCastService, wanted),
          "failed to browse mDNS");
  // The directory gives no entry without an address and puts IPv4 first, so front() exists and
  // prefers IPv4.
  if (entry) return net::Endpoint{entry->addresses.front(), entry->port}.ToString();

  // Find gives none both when the browse time is over and when the caller's context has ended;
  // only the latter is to be reported as such.
  TRY(context.Check());
  if (device.empty()) return Error("not found any cast devices");
  return Errorf("not found cast device: {}", Quote(device));
}

std::string DecodeFriendlyName(std::string_view value) {
  constexpr size_t kEscapeLength = 4;
  std::string name;
  std::string escaped;
  while (!value.empty()) {
    if (value.starts_with('\\') && value.size() >= kEscapeLength) {
      // Three digits for one byte, as in DNS master files: a sign or a number above 255 makes
      // no escape, and the backslash stays as it is.
      if (const Result<uint8_t> code = ParseInt<uint8_t>(value.substr(1, kEscapeLength - 1))) {
        // Bytes are gathered until the next plain character, so that one character written as
        // several escapes is repaired as a whole: "\195\169" becomes "é", but the lone byte of
        // "\195x" a replacement character.
        escaped += static_cast<char>(*code);
        value.remove_prefix(kEscapeLength);
        continue;
      }
    }
    name += utf8::Repair(std::exchange(escaped, {})) + value.front();
    value.remove_prefix(1);
  }
  // Escapes at the very end have no plain character after them to flush them.
  return name + utf8::Repair(escaped);
}

}  // namespace velmor::mdns
