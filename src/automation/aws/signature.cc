#include "automation/aws/signature.h"

#include <algorithm>
#include <map>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/url.h"

namespace velmor::aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kTerminator = "aws4_request";
constexpr std::string_view kS3 = "s3";

// Lower-case names with their values trimmed, inner runs of blanks made one, and repeated names
// joined by commas; in the order of the names.
std::map<std::string, std::string> CanonicalHeaders(const web::Request& request) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    std::string lower = AsciiLower(name);
    if (lower == "user-agent" || lower == "authorization") continue;
    std::string compact;
    for (const std::string& word : SplitWords(value)) {
      if (!compact.empty()) compact += ' ';
      compact += word;
    }
    std::string& joined = headers[std::move(lower)];
    joined += joined.empty() ? compact : "," + compact;
  }
  return headers;
}

// The query's pairs, as written, in the order of their bytes; a key alone has an empty value.
std::string CanonicalQuery(std::string_view raw_query) {
  std::vector<std::string> pairs;
  for (const std::string& pair : Split(raw_query, "&")) {
    if (pair.empty()) continue;
    pairs.push_back(pair.find('=') == std::string::npos ? pair + "=" : pair);
  }
  std::sort(pairs.begin(), pairs.end());
  return Join(pairs, "&");
}

std::string SigningKey(const Credentials& credentials, const Service& service,
                       std::string_view date) {
  using crypto::Hash;
  const std::string dated =
      crypto::Hmac(Hash::kSha256, "AWS4" + credentials.secret_access_key, date);
  const std::string regional = crypto::Hmac(Hash::kSha256, dated, service.region);
  const std::string named = crypto::Hmac(Hash::kSha256, regional, service.name);
  return crypto::Hmac(Hash::kSha256, named, kTerminator);
}

}  // namespace

std::string PayloadHash(std::string_view body) {
  return crypto::HexDigest(crypto::Hash::kSha256, body);
}

std::string EscapePathForSigning(std::string_view path) { return EncodePercent(path, "/"); }

std::string EncodeQueryForSigning(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    encoded.push_back(EncodePercent(key) + "=" + EncodePercent(value));
  }
  return Join(encoded, "&");
}

Status Sign(web::Request& request, const Credentials& credentials, const Service& service,
            std::string_view payload_hash, const Time& now) {
  const net::Url url = TRY(net::Url::Parse(request.url));
  const std::string stamp = FormatTime(now.Utc(), "20060102T150405Z");
  const std::string date = stamp.substr(0, 8);

  request.SetHeader("Host", url.host);
  request.SetHeader("X-Amz-Date", stamp);
  if (service.name == kS3) request.SetHeader("X-Amz-Content-Sha256", std::string(payload_hash));
  if (!credentials.session_token.empty()) {
    request.SetHeader("X-Amz-Security-Token", credentials.session_token);
  }

  // S3 takes the path as sent; the other services want each escape escaped once more.
  std::string path = url.raw_path.empty() ? "/" : url.raw_path;
  if (service.name != kS3) path = EscapePathForSigning(path);

  const std::map<std::string, std::string> headers = CanonicalHeaders(request);
  std::string canonical_headers;
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    names.push_back(name);
  }
  const std::string signed_headers = Join(names, ";");

  const std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, path, CanonicalQuery(url.raw_query),
                  canonical_headers, signed_headers, payload_hash);
  const std::string scope =
      fmt::format("{}/{}/{}/{}", date, service.region, service.name, kTerminator);
  const std::string to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, stamp, scope, PayloadHash(canonical_request));
  const std::string signature = EncodeHex(
      crypto::Hmac(crypto::Hash::kSha256, SigningKey(credentials, service, date), to_sign));

  request.SetHeader("Authorization",
                    fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                                credentials.access_key_id, scope, signed_headers, signature));
  return {};
}

}  // namespace velmor::aws
