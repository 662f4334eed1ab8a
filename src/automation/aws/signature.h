// Signature Version 4: how every request to an AWS service proves who sends it.
//
//   aws::Sign(request, credentials, {.name = "polly", .region = "eu-west-1"},
//             aws::PayloadHash(request.body.Bytes()));
//
// The request is signed as it will go out: its path and query exactly as written, which is why the
// callers build them with EscapePathForSigning() and EncodeQueryForSigning().

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/web/request.h"
#include "base/time.h"

namespace velmor::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // Empty for long-term credentials.
};

// Who the request is for: the signing name of the service and the region.
struct Service {
  std::string name;
  std::string region;
};

// Stands for the body's digest when the body is streamed and cannot be read twice.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// The lower-case hexadecimal SHA-256 of `body`.
std::string PayloadHash(std::string_view body);

// Each byte but the unreserved ones as "%XX"; "/" stays in a path.
std::string EscapePathForSigning(std::string_view path);
std::string EncodeQueryForSigning(const std::vector<std::pair<std::string, std::string>>& pairs);

// Adds "Host", "X-Amz-Date", "X-Amz-Content-Sha256" (for S3), "X-Amz-Security-Token" (for
// temporary credentials) and "Authorization" to `request`, signing every header that it carries
// but "User-Agent". Fails on a URL that does not parse.
Status Sign(web::Request& request, const Credentials& credentials, const Service& service,
            std::string_view payload_hash, const Time& now = Time::Now());

}  // namespace velmor::aws
