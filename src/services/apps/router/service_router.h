// The router of the user services. It is not the shared HTTP router: it matches the decoded path
// as it came, without cleaning it, tries its routes in the order they were added, and answers a
// path whose method, headers or queries do not match 404, never 405.
//
// A route's path template is made of parts between single "/":
//   text           the same text, letter case included
//   {name}         any one part, captured
//   {name:regexp}  a part in which the expression is found somewhere (it is not anchored); the
//                  variable ends at the first "}/", so "{id:[0-9]{2}}" is one variable
//   {name:*}       the rest of the path, maybe empty; only last
// A "/" at the end of the template requires one at the end of the path.

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/pattern.h"
#include "net/http/response.h"
#include "net/http/router.h"

namespace velmor::apps {

// What a variable of the template took from the path.
struct Capture {
  std::string path;                     // The whole part, or the rest of the path.
  std::vector<std::string> submatches;  // The expression's match and its groups.
};

using Captures = std::map<std::string, Capture, std::less<>>;

// A handler that is also given what the path's variables took.
using RoutedHandler = std::function<Result<http::Response>(http::Request&, const Captures&)>;

// Besides the path, all of these must hold. Names and values come in pairs.
struct RouteConditions {
  std::vector<std::string> methods;                          // Compared exactly; none means any.
  std::vector<std::pair<std::string, std::string>> headers;  // One value equals the text.
  std::vector<std::pair<std::string, std::string>> header_patterns;  // One value contains a match.
  std::vector<std::pair<std::string, std::string>> queries;
  std::vector<std::pair<std::string, std::string>> query_patterns;
};

// Immutable once built; any number of threads may route through it.
class ServiceRouter {
 public:
  // `base` goes before every template; empty counts as "/".
  explicit ServiceRouter(std::string base = "/");

  // Adds a route after the others. A malformed template or an expression that does not compile is
  // an error, and adds nothing: "invalid path", "there is no part", "double slash",
  // "invalid {} parenties", "no id: %q", "wild should be end", "duplicate id: %q" or
  // "failed to regexp.Compile: ...".
  Status Add(std::string_view path, const RouteConditions& conditions, RoutedHandler handler);

  // Replaces the answer 404 "404 page not found" to a request that no route takes.
  void SetNotFound(http::Handler handler) { not_found_ = std::move(handler); }

  // Routes by the request's decoded path.
  Result<http::Response> operator()(http::Request& request) const;

  // The templates, as they were added, with their methods, in the order in which they are tried.
  std::vector<http::RouteEntry> Routes() const;

 private:
  struct Route;

  std::string base_;
  std::vector<std::shared_ptr<const Route>> routes_;
  http::Handler not_found_;
};

}  // namespace velmor::apps
