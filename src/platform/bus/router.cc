/*
 * Builds a tree of routers, each with a prefix that ends in a slash, and flattens it into routes
 * with whole topics: below "/jobs", "/start" becomes "/jobs/start".
 */
#include "platform/bus/router.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace velmor::bus {

Router& Router::Base(std::string_view base) {
  // A list keeps its elements in place, so references given out earlier survive later calls.
  Router& below = routers_.emplace_back();
  below.prefix_ = prefix_ + std::string(TrimPrefix(base, "/"));
  if (!below.prefix_.ends_with('/')) below.prefix_ += '/';
  return below;
}

void Router::Handle(std::string_view topic, Handler handler, Conditions conditions) {
  routes_.push_back(
      {prefix_ + std::string(TrimPrefix(topic, "/")), std::move(handler), std::move(conditions)});
}

std::vector<Route> Router::Routes() const {
  std::vector<Route> routes;
  for (const Router& below : routers_) {
    std::ranges::move(below.Routes(), std::back_inserter(routes));
  }
  routes.insert(routes.end(), routes_.begin(), routes_.end());
  return routes;
}

}  // namespace velmor::bus
