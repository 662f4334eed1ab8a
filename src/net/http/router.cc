/*
 * Registers routes in a table and answers a request with the first one whose method and path fit.
 * Each Router handle has its own prefix, middleware and body bound, but its copies share one
 * Table; Add() folds the handle's state into the route. Serving only reads the table and takes no
 * lock, which is why registration has to be over by then. A call may first redirect to the clean
 * path, then tries the routes, then a path with the final slash changed, and at last falls back to
 * AnswerUnrouted().
 */
#include "net/http/router.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/path.h"
#include "base/text.h"
#include "net/http/route_pattern.h"
#include "net/url.h"

namespace velmor::http {

namespace {

std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string clean = CleanPath(path);
  // Puts back the final "/" that cleaning takes away, so "/a/./x/" becomes "/a/x/". The root
  // already ends with one.
  if (path.ends_with('/') && clean != "/") clean += '/';
  return clean;
}

Response RedirectToCleanPath(const Request& request, std::string_view clean) {
  // `clean` is decoded and has to be escaped again: "/a/x y" goes out as "/a/x%20y". The query is
  // appended as it came.
  std::string location = net::EscapePath(clean);
  if (!request.RawQuery().empty()) location += "?" + request.RawQuery();
  Response response = EmptyResponse(kMovedPermanently);
  response.headers.Set("Location", location);
  return response;
}

}  // namespace

struct Router::Table {
  struct Route {
    bool Takes(std::string_view method) const {
      return methods.empty() || std::ranges::find(methods, method) != methods.end();
    }

    std::vector<std::string> methods;
    std::string path;
    std::optional<size_t> max_body_size;
    bool outlives_client = false;
    RoutePattern pattern;
    Handler handler;
  };

  // Whether some request path could match both routes' paths, as registered.
  static bool Overlap(std::string_view first, std::string_view second) {
    const std::vector<std::string> first_segments = Split(first, "/");
    const std::vector<std::string> second_segments = Split(second, "/");
    const auto is_variable = [](std::string_view segment) {
      return segment.find('{') != std::string_view::npos;
    };
    const auto is_rest = [](std::string_view segment) { return segment.ends_with("...}"); };
    for (size_t index = 0;; ++index) {
      const bool first_ended = index == first_segments.size();
      const bool second_ended = index == second_segments.size();
      // "/mqtt/topics" and "/mqtt/topics/{any...}" part here: the first has ended before the rest
      // variable is reached, so they do not overlap.
      if (first_ended || second_ended) return first_ended && second_ended;
      const std::string& one = first_segments[index];
      const std::string& other = second_segments[index];
      if (is_rest(one) || is_rest(other)) return true;
      // A segment with a variable fits whatever stands opposite; its literal text and expression
      // are not compared. "/cameras/{id}" and "/cameras/list" thus overlap, "/cameras/list" and
      // "/cameras/x" do not.
      if (!is_variable(one) && !is_variable(other) && one != other) return false;
    }
  }

  void CheckConflicts(const std::vector<std::string>& methods, std::string_view path) const {
    for (const Route& route : routes) {
      // An empty list means every method, yet any_of() over it is false, so that case is tested
      // apart.
      const bool share_methods =
          methods.empty() || route.methods.empty() ||
          std::ranges::any_of(methods, [&](const std::string& m) { return route.Takes(m); });
      if (share_methods && Overlap(route.path, path)) {
        throw std::invalid_argument(
            fmt::format("the route {} conflicts with the route {}", path, route.path));
      }
    }
  }

  // The path with one "/" more or less at its end, if a route for the method takes that.
  bool Redirection(const Request& request, std::string_view path) const {
    // Without its slash "/" would leave no path to redirect to.
    if (path.empty() || path == "/") return false;
    const std::string other = path.ends_with('/') ? std::string(path.substr(0, path.size() - 1))
                                                  : std::string(path) + "/";
    std::vector<RoutePattern::Variable> unused;
    for (const Route& route : routes) {
      if (route.Takes(request.method) && route.pattern.Match(Significant(other), unused)) {
        return true;
      }
    }
    return false;
  }

  std::string_view Significant(std::string_view path) const {
    // Registered and requested paths both go through here, so that "/logs/a/" and "/logs/a" meet
    // as the same text. "//" stays whole, or it would turn into "/" and reach the root's route.
    return options.ignore_trailing_slash && path.size() > 2 ? TrimSuffix(path, "/") : path;
  }

  Result<Response> AnswerUnrouted(Request& request, std::string_view path) const {
    // Holds views into the routes' own strings. The set sorts the methods and merges repeated
    // ones: PUT registered before GET still gives "GET, PUT".
    std::set<std::string_view> allowed;
    std::vector<RoutePattern::Variable> unused;
    for (const Route& route : routes) {
      if (route.pattern.Match(path, unused)) {
        allowed.insert(route.methods.begin(), route.methods.end());
      }
    }

    // A matching route for every method would have taken the request already, so an empty set
    // means that no route has this path.
    if (allowed.empty() || !options.tell_wrong_method) {
      return options.not_found ? options.not_found(request) : NotFoundResponse();
    }
    Response response = EmptyResponse(kMethodNotAllowed);
    if (options.list_allowed_methods) response.headers.Add("Allow", Join(allowed, ", "));
    return response;
  }

  RouterOptions options;
  std::vector<Route> routes;
};

Router::Router(RouterOptions options) : table_(std::make_shared<Table>()) {
  table_->options = std::move(options);
}

void Router::Add(std::initializer_list<std::string_view> methods, std::string_view path,
                 Handler handler) {
  // Innermost, so that the route's own middleware (its error replies, its log) sees the refusal.
  handler = [handler = std::move(handler)](Request& request) -> Result<Response> {
    if (request.PassesBodyLimit()) return BodyTooLarge();
    return handler(request);
  };
  // Wrapped from the last to the first, which leaves the first outermost. The chain is built now,
  // so a later Use() does not reach this route.
  for (auto middleware = middleware_.rbegin(); middleware != middleware_.rend(); ++middleware) {
    handler = Wrap(*middleware, std::move(handler));
  }
  const std::string whole_path = prefix_ + std::string(path);
  std::vector<std::string> method_list(methods.begin(), methods.end());
  // Checked before the route is stored, so that a refused one leaves the table unchanged. A
  // malformed path does too, as RoutePattern throws while the new entry is still being built.
  if (table_->options.refuse_conflicts) table_->CheckConflicts(method_list, whole_path);
  table_->routes.push_back({
      .methods = std::move(method_list),
      .path = whole_path,
      .max_body_size = body_limit_,
      .outlives_client = outlives_client_,
      .pattern = RoutePattern(table_->Significant(whole_path), table_->options.ignore_case),
      .handler = std::move(handler),
  });
}

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

Router Router::WithBodyLimit(size_t limit) const {
  Router limited = *this;
  limited.body_limit_ = limit;
  return limited;
}

Router Router::OutlivingClients() const {
  Router outliving = *this;
  outliving.outlives_client_ = true;
  return outliving;
}

Router Router::Group(std::string_view prefix, Middleware middleware) const {
  Router group = *this;
  // Joined as it is, with no "/" added or merged: "/api" and "/{a}" give "/api/{a}".
  group.prefix_ += prefix;
  if (middleware) group.Use(std::move(middleware));
  return group;
}

std::vector<RouteEntry> Router::Routes() const {
  std::vector<RouteEntry> routes;
  routes.reserve(table_->routes.size());
  for (const Table::Route& route : table_->routes) {
    routes.push_back({.methods = route.methods,
                      .path = route.path,
                      .max_body_size = route.max_body_size,
                      .outlives_client = route.outlives_client});
  }
  return routes;
}

Result<Response> Router::operator()(Request& request) const {
  if (table_->options.redirect_to_clean_path) {
    // The decoded path is compared, so "%2E%2E" counts as "..". No route needs to exist for the
    // clean path.
    if (const std::string clean = CleanRequestPath(request.Path()); clean != request.Path()) {
      return RedirectToCleanPath(request, clean);
    }
  }
  const bool raw = table_->options.match_raw_path;
  const std::string_view path = table_->Significant(raw ? request.RawPath() : request.Path());

  // One list serves all routes, since a failed Match() leaves nothing behind in it.
  std::vector<RoutePattern::Variable> variables;
  for (const Table::Route& route : table_->routes) {
    if (!route.Takes(request.method) || !route.pattern.Match(path, variables)) continue;
    // Has to be set before the handler runs, because the check that Add() put innermost depends on
    // it.
    if (route.max_body_size) request.SetBodyLimit(*route.max_body_size);
    for (const auto& [name, value] : variables) {
      // A raw value is decoded only after matching, so the "A%2Fb" of "/logs/A%2Fb" stays one
      // segment and yields "A/b".
      request.SetVariable(name, raw ? net::UnescapePathLeniently(value) : std::string(value));
    }
    return route.handler(request);
  }
  // Redirection() gets the path as requested, not `path`, from which Significant() may have
  // removed the slash.
  if (table_->options.redirect_trailing_slash &&
      table_->Redirection(request, raw ? request.RawPath() : request.Path())) {
    // The location keeps the client's escapes; only the end of the path changes.
    const std::string& written = request.RawPath();
    std::string location =
        written.ends_with('/') ? written.substr(0, written.size() - 1) : written + "/";
    if (!request.RawQuery().empty()) location += "?" + request.RawQuery();
    Response response =
        EmptyResponse(request.method == "GET" ? kMovedPermanently : kTemporaryRedirect);
    response.headers.Set("Location", location);
    return response;
  }
  return table_->AnswerUnrouted(request, path);
}

}  // namespace velmor::http
