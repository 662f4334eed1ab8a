// The routes of temporary URLs: asking for one and withdrawing it on the admin API, and fetching
// the file on the user-service server.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/http/router.h"
#include "platform/log/log.h"
#include "services/apps/temporary_urls/temporary_urls.h"

namespace velmor::apps {

// POST "/ferrodin/tempurls" answers with the URL as plain text: `service_url` (which ends in "/"),
// "api/v1/tempurl/" and the identifier. DELETE "/ferrodin/tempurls/{id}" withdraws one.
// `urls` must outlive the router.
void AddTemporaryUrlRoutes(http::Router& router, TemporaryUrls& urls, std::string service_url,
                           const log::Logger& logger);

// The file of the entry `id`, with ranges and conditions, or 404 "404 page not found". Every
// request that finds the entry takes one of its uses.
http::Response ServeTemporaryUrl(http::Request& request, std::string_view id, TemporaryUrls& urls);

}  // namespace velmor::apps
