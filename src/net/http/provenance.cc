#include "net/http/provenance.h"

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "net/url.h"

namespace velmor::http {
namespace {

struct Authority {
  std::string host;  // In lower case.
  std::string port;

  bool operator==(const Authority&) const = default;
};

std::optional<Authority> AuthorityOf(std::string_view text) {
  const Result<net::Url> url = net::Url::Parse(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->Hostname().empty()) {
    return std::nullopt;
  }
  std::string port = url->Port();
  if (port.empty()) port = url->scheme == "https" ? "443" : "80";
  return Authority{.host = AsciiLower(url->Hostname()), .port = std::move(port)};
}

// The page that the request says it comes from: "Origin", else "Referer".
std::optional<std::string_view> PageOf(const Headers& request_headers) {
  if (request_headers.Has("Origin")) return request_headers.Get("Origin");
  if (request_headers.Has("Referer")) return request_headers.Get("Referer");
  return std::nullopt;
}

}  // namespace

Provenance ProvenanceOf(const Headers& request_headers, bool secure) {
  const std::string_view fetch_site = TrimSpace(request_headers.Get("Sec-Fetch-Site"));
  if (fetch_site == "cross-site" || fetch_site == "same-site") return Provenance::kOtherHost;
  const std::optional<std::string_view> stated = PageOf(request_headers);
  if (!stated) return Provenance::kUnstated;
  const std::optional<Authority> page = AuthorityOf(TrimSpace(*stated));
  const std::optional<Authority> own = AuthorityOf(
      fmt::format("{}://{}/", secure ? "https" : "http", TrimSpace(request_headers.Get("Host"))));
  if (!page || !own || *page != *own) return Provenance::kOtherHost;
  return Provenance::kSameHost;
}

std::string_view StatedProvenance(const Headers& request_headers) {
  return PageOf(request_headers).value_or(request_headers.Get("Sec-Fetch-Site"));
}

std::string RelayedClient(const std::optional<net::Endpoint>& peer, const Headers& headers) {
  std::optional<net::IpAddress> sender;
  if (peer) sender = peer->ip;
  std::vector<std::string> route;
  for (const std::string_view field : headers.GetAll("X-Forwarded-For")) {
    for (const std::string& hop : Split(field, ",")) route.emplace_back(TrimSpace(hop));
  }
  while ((!sender || sender->IsLoopback()) && !route.empty()) {
    const std::optional<net::IpAddress> added = net::IpAddress::Parse(route.back());
    if (!added) break;
    sender = added;
    route.pop_back();
  }
  return sender ? sender->ToString() : std::string();
}

}  // namespace velmor::http
