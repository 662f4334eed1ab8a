// What every request to an AWS service shares: the credentials, the region and the way out.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/aws/signature.h"
#include "automation/engine/contract/helper.h"
#include "automation/web/request.h"
#include "automation/web/services.h"

namespace velmor::aws {

// The domain under which the services' endpoints lie.
inline constexpr std::string_view kDomain = web::kServices.aws;

// Copies are cheap; any thread may use one.
struct Session {
  Credentials credentials;
  std::string region;
  std::optional<http::ProxyChooser> proxy;  // None: the one that the environment names.
  std::string user_agent;
  // Where S3 is reached, such as "http://127.0.0.1:9000", with the bucket as the first path
  // element; empty for the service's own hosts.
  std::string s3_endpoint;
  // How often a request is tried in all; 0 for the services' advice of three.
  int attempts = 0;
};

// A region must be one label of a host name, as it becomes part of the endpoint's.
Status CheckRegion(std::string_view region);

// A signed request to a service, with the session's proxy, and without a time limit of its own:
// the caller's context bounds it. Failed attempts, throttling and server errors are tried again up
// to the session's attempts.
Result<web::Request> NewSignedRequest(const Session& session, std::string_view service,
                                      std::string method, std::string url, http::RequestBody body,
                                      std::string_view payload_hash, const http::Headers& headers);

// The error of a reply that failed, from a service that answers in JSON, in the service's words:
// "ValidationException: <message>, status code: 400". Reads at most a little of the body.
Error JsonReplyError(http::StreamedReply& reply);

// A session from a step's "AccessKeyId", "SecretAccessKey" and "Region", with the hub's user
// agent and the proxy that the environment names.
Result<Session> SessionFromProperties(const action::Helper& helper);

}  // namespace velmor::aws
