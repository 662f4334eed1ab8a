#include "net/http/router.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "net/http/route_pattern.h"
#include "net/url.h"

namespace velmor::http {

struct Router::Table {
  struct Route {
    bool Takes(std::string_view method) const {
      return methods.empty() || std::ranges::find(methods, method) != methods.end();
    }

    std::vector<std::string> methods;
    RoutePattern pattern;
    Handler handler;
  };

  std::string_view Significant(std::string_view path) const {
    return options.ignore_trailing_slash && path.size() > 2 ? TrimSuffix(path, "/") : path;
  }

  Result<Response> AnswerUnrouted(Request& request, std::string_view path) const {
    std::set<std::string_view> allowed;
    std::vector<RoutePattern::Variable> unused;
    for (const Route& route : routes) {
      if (route.pattern.Match(path, unused)) {
        allowed.insert(route.methods.begin(), route.methods.end());
      }
    }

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
  for (auto middleware = middleware_.rbegin(); middleware != middleware_.rend(); ++middleware) {
    handler = Wrap(*middleware, std::move(handler));
  }
  const std::string whole_path = prefix_ + std::string(path);
  table_->routes.push_back({
      .methods = std::vector<std::string>(methods.begin(), methods.end()),
      .pattern = RoutePattern(table_->Significant(whole_path), table_->options.ignore_case),
      .handler = std::move(handler),
  });
}

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

Router Router::Group(std::string_view prefix, Middleware middleware) const {
  Router group = *this;
  group.prefix_ += prefix;
  if (middleware) group.Use(std::move(middleware));
  return group;
}

Result<Response> Router::operator()(Request& request) const {
  const bool raw = table_->options.match_raw_path;
  const std::string_view path = table_->Significant(raw ? request.RawPath() : request.Path());

  std::vector<RoutePattern::Variable> variables;
  for (const Table::Route& route : table_->routes) {
    if (!route.Takes(request.method) || !route.pattern.Match(path, variables)) continue;
    for (const auto& [name, value] : variables) {
      request.SetVariable(name, raw ? net::UnescapePathLeniently(value) : std::string(value));
    }
    return route.handler(request);
  }
  return table_->AnswerUnrouted(request, path);
}

}  // namespace velmor::http
