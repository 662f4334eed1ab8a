// Chooses the handler of a request by method and path.
//
//   http::Router router;
//   http::Router api = router.Group("/api", http::MapErrors(ErrorReply));
//   api.Get("/shelves/{id}", [&](http::Request& request) -> Result<http::Response> {
//     return http::TextResponse(TRY(shelves.Describe(request.Variable("id"))));
//   });
//
// A route's path is literal text with variables:
//   {name}          one segment, or a part of one; never empty
//   {name:[0-9]+}   what the regular expression matches, which may span segments
//   {name...}       the rest of the path, which may be empty. "/spec{rest...}" is thus a plain text
//                   prefix, and matches "/specx" too
//
// The first route that matches, in the order of registration, is taken. A path is matched as it
// came: "." and ".." are segments like any other, and nothing is redirected unless the options ask
// for it.
//
// Every route takes a body of up to the server's bound (ServerOptions::max_body_size); a route that
// takes uploads says how much more with WithBodyLimit(). A declared length past the route's bound
// is answered 413 once the route's middleware has run, before its handler, and nothing of the body
// is read; a chunked body fails its reads once it passes the bound (Request::Body()).

#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/response.h"

namespace velmor::http {

struct RouterOptions {
  // Literal text matches in any letter case.
  bool ignore_case = false;
  // One "/" at the end of a request's path is disregarded.
  bool ignore_trailing_slash = false;
  // The path is matched before it is decoded, so that "%2F" does not end a segment.
  bool match_raw_path = false;
  // A path that has routes, but none for the method, is answered 405 without a body. This adds the
  // header "Allow" to it.
  bool list_allowed_methods = false;
  // When false, such a request goes to `not_found` too.
  bool tell_wrong_method = true;
  // A request that no route takes, but would be taken with one "/" more or less at the end of its
  // path, is redirected there: 301 for GET, and 307, which keeps method and body, for the others.
  bool redirect_trailing_slash = false;
  // Registering a route that could take a request that an earlier one takes, for a method of both,
  // throws std::invalid_argument: the same path, or a variable where the other has a fixed segment.
  // So the order of registration never decides.
  bool refuse_conflicts = false;
  // A request whose decoded path has doubled slashes or "." or ".." segments is answered 301, for
  // any method, with the cleaned path and the same query as "Location". A final "/" stays.
  bool redirect_to_clean_path = false;
  // By default NotFoundResponse().
  Handler not_found;
};

// A route as registered: its methods, none for every method, its whole path, and its bound of the
// body when it has one of its own.
struct RouteEntry {
  std::vector<std::string> methods;
  std::string path;
  std::optional<size_t> max_body_size;
  // Its work goes on to its end when the client leaves: see OutlivingClients().
  bool outlives_client = false;
};

// A cheap handle, and itself a Handler: copies and groups share one table of routes. Register every
// route before serving; after that any number of threads may call it. A malformed route path is a
// fault of the program, and throws std::invalid_argument.
class Router {
 public:
  explicit Router(RouterOptions options = {});

  // GET does not imply HEAD.
  void Get(std::string_view path, Handler handler) { Add({"GET"}, path, std::move(handler)); }
  void Post(std::string_view path, Handler handler) { Add({"POST"}, path, std::move(handler)); }
  void Put(std::string_view path, Handler handler) { Add({"PUT"}, path, std::move(handler)); }
  void Patch(std::string_view path, Handler handler) { Add({"PATCH"}, path, std::move(handler)); }
  void Delete(std::string_view path, Handler handler) { Add({"DELETE"}, path, std::move(handler)); }
  void Any(std::string_view path, Handler handler) { Add({}, path, std::move(handler)); }

  // A route for each of `methods`; for every method when there are none.
  void Add(std::initializer_list<std::string_view> methods, std::string_view path, Handler handler);

  // Puts `middleware` before the routes that are registered through this handle, or through groups
  // made of it, from now on. The first one given is the outermost. What must also see requests
  // without a route goes round the whole router, with Wrap().
  void Use(Middleware middleware);

  // A handle whose routes begin with `prefix` and stand behind this handle's middleware and then
  // `middleware`, if one is given.
  Router Group(std::string_view prefix, Middleware middleware = nullptr) const;

  // A handle whose routes, and those of groups made of it, take bodies of up to `limit` bytes in
  // place of the server's bound: more for uploads, less where a small body is all that makes sense.
  Router WithBodyLimit(size_t limit) const;

  // A handle whose routes, and those of groups made of it, start work that must not stop halfway
  // when the client leaves, such as maintenance on the host: the handler hands it to a job that
  // outlives the request. The router only records it, for the table of routes.
  Router OutlivingClients() const;

  // Every route of the table, of every group, in the order of registration.
  std::vector<RouteEntry> Routes() const;

  Result<Response> operator()(Request& request) const;

 private:
  struct Table;

  std::shared_ptr<Table> table_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
  std::optional<size_t> body_limit_;
  bool outlives_client_ = false;
};

}  // namespace velmor::http
