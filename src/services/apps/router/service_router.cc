#include "services/apps/router/service_router.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace velmor::apps {
namespace {

// One part of a template.
struct Part {
  std::string name;     // Of a variable; empty for literal text.
  std::string literal;  // Of literal text.
  std::optional<Pattern> pattern;
  bool wildcard = false;
  bool end_slash = false;  // A "/" follows it in the template.

  bool IsVariable() const { return !name.empty(); }
};

struct ParsedPart {
  Part part;
  std::string_view rest;
};

// A variable in braces runs to the first "}/", or to a "}" that ends the template.
Result<ParsedPart> ParseVariable(std::string_view text) {
  ParsedPart parsed;
  std::string_view inner;
  if (const size_t close = text.find("}/"); close != std::string_view::npos) {
    inner = text.substr(1, close - 1);
    parsed.rest = text.substr(close + 2);
    parsed.part.end_slash = true;
  } else if (text.ends_with('}')) {
    inner = text.substr(1, text.size() - 2);
  } else {
    return Error("invalid {} parenties");
  }

  const size_t colon = inner.find(':');
  if (colon == 0) return Errorf("no id: {}", Quote(inner));
  // Empty braces are literal text that only an empty part matches.
  parsed.part.name = std::string(inner.substr(0, colon));
  if (colon == std::string_view::npos) return parsed;

  const std::string_view expression = inner.substr(colon + 1);
  if (expression == "*") {
    if (parsed.part.end_slash) return Error("wild should be end");
    parsed.part.wildcard = true;
  } else if (!expression.empty()) {
    parsed.part.pattern = TRY(Pattern::Compile(expression));
  }
  return parsed;
}

Result<ParsedPart> ParsePart(std::string_view text) {
  if (text.empty()) return Error("there is no part");
  if (text.front() == '{') return ParseVariable(text);

  const size_t slash = text.find('/');
  if (slash == 0) return Error("double slash");
  ParsedPart parsed;
  parsed.part.literal = std::string(text.substr(0, slash));
  if (slash != std::string_view::npos) {
    parsed.part.end_slash = true;
    parsed.rest = text.substr(slash + 1);
  }
  return parsed;
}

std::string JoinBase(std::string_view base, std::string_view path) {
  if (path == "/") return std::string(base);
  const bool base_slash = base.ends_with('/');
  const bool path_slash = path.starts_with('/');
  if (base_slash && path_slash) return fmt::format("{}{}", base, path.substr(1));
  if (base_slash || path_slash) return fmt::format("{}{}", base, path);
  return fmt::format("{}/{}", base, path);
}

Result<std::vector<Part>> ParseTemplate(std::string_view base, std::string_view path) {
  if (path.empty()) return Error("invalid path");
  const std::string joined = JoinBase(base, path);
  std::string_view rest = TrimPrefix(joined, "/");

  std::vector<Part> parts;
  std::set<std::string, std::less<>> names;
  while (!rest.empty()) {
    ParsedPart parsed = TRY(ParsePart(rest));
    if (parsed.part.IsVariable() && !names.insert(parsed.part.name).second) {
      return Errorf("duplicate id: {}", Quote(parsed.part.name));
    }
    rest = parsed.rest;
    parts.push_back(std::move(parsed.part));
  }
  return parts;
}

using CompiledPairs = std::vector<std::pair<std::string, Pattern>>;

Result<CompiledPairs> CompilePairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  CompiledPairs compiled;
  for (const auto& [name, expression] : pairs) {
    Pattern pattern = TRY(Pattern::Compile(expression), "failed to regexp.Compile");
    compiled.emplace_back(name, std::move(pattern));
  }
  return compiled;
}

template <typename Values>
bool AnyEquals(const Values& values, std::string_view expected) {
  return std::ranges::any_of(values, [&](std::string_view value) { return value == expected; });
}

template <typename Values>
bool AnyMatches(const Values& values, const Pattern& pattern) {
  return std::ranges::any_of(
      values, [&](std::string_view value) { return pattern.MatchesWithinBudget(value); });
}

std::string JoinFrom(const std::vector<std::string>& parts, size_t first) {
  std::string joined;
  for (size_t index = first; index < parts.size(); ++index) {
    if (index > first) joined += '/';
    joined += parts[index];
  }
  return joined;
}

}  // namespace

struct ServiceRouter::Route {
  // Captures what the variables take of `path`, when it matches.
  std::optional<Captures> MatchPath(std::string_view path) const;
  bool MatchConditions(const http::Request& request) const;

  std::string path;
  std::vector<Part> parts;
  std::vector<std::string> methods;
  std::vector<std::pair<std::string, std::string>> headers;
  CompiledPairs header_patterns;
  std::vector<std::pair<std::string, std::string>> queries;
  CompiledPairs query_patterns;
  RoutedHandler handler;
};

std::optional<Captures> ServiceRouter::Route::MatchPath(std::string_view path) const {
  const bool ends_with_slash = path.ends_with('/');
  if (ends_with_slash) path.remove_suffix(1);
  path = TrimPrefix(path, "/");

  Captures captures;
  if (parts.empty()) return path.empty() ? std::optional(captures) : std::nullopt;

  std::vector<std::string> given;
  if (!path.empty()) given = Split(path, "/");

  for (size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    if (index >= given.size()) {
      if (!part.wildcard || !ends_with_slash) return std::nullopt;
      captures[part.name] = {};
      return captures;
    }
    const std::string& text = given[index];
    if (!part.IsVariable()) {
      if (text != part.literal) return std::nullopt;
      continue;
    }
    Capture capture{.path = text};
    if (part.pattern) {
      if (!part.pattern->CheckSearchable(text)) return std::nullopt;
      const std::optional<PatternMatch> match = part.pattern->Find(text);
      if (!match) return std::nullopt;
      for (const std::string_view group : match->groups) capture.submatches.emplace_back(group);
    }
    captures[part.name] = std::move(capture);
  }

  const size_t last = parts.size() - 1;
  const Part& final_part = parts[last];
  if (ends_with_slash != final_part.end_slash) {
    if (!final_part.wildcard) return std::nullopt;
    captures[final_part.name].path = JoinFrom(given, last) + (ends_with_slash ? "/" : "");
  } else if (given.size() > parts.size()) {
    if (!final_part.wildcard) return std::nullopt;
    captures[final_part.name].path = JoinFrom(given, last);
  }
  return captures;
}

bool ServiceRouter::Route::MatchConditions(const http::Request& request) const {
  if (!methods.empty() && !AnyEquals(methods, request.method)) return false;
  for (const auto& [name, value] : headers) {
    if (!AnyEquals(request.headers.GetAll(name), value)) return false;
  }
  for (const auto& [name, pattern] : header_patterns) {
    if (!AnyMatches(request.headers.GetAll(name), pattern)) return false;
  }
  if (queries.empty() && query_patterns.empty()) return true;

  const net::Query query = request.GetQuery();
  for (const auto& [name, value] : queries) {
    if (!AnyEquals(query.GetAll(name), value)) return false;
  }
  for (const auto& [name, pattern] : query_patterns) {
    if (!AnyMatches(query.GetAll(name), pattern)) return false;
  }
  return true;
}

ServiceRouter::ServiceRouter(std::string base) : base_(base.empty() ? "/" : std::move(base)) {}

Status ServiceRouter::Add(std::string_view path, const RouteConditions& conditions,
                          RoutedHandler handler) {
  auto route = std::make_shared<Route>();
  route->path = path;
  route->parts = TRY(ParseTemplate(base_, path));
  route->methods = conditions.methods;
  route->headers = conditions.headers;
  route->header_patterns = TRY(CompilePairs(conditions.header_patterns));
  route->queries = conditions.queries;
  route->query_patterns = TRY(CompilePairs(conditions.query_patterns));
  route->handler = std::move(handler);
  routes_.push_back(std::move(route));
  return {};
}

Result<http::Response> ServiceRouter::operator()(http::Request& request) const {
  for (const std::shared_ptr<const Route>& route : routes_) {
    const std::optional<Captures> captures = route->MatchPath(request.Path());
    if (captures && route->MatchConditions(request)) return route->handler(request, *captures);
  }
  return not_found_ ? not_found_(request) : http::NotFoundResponse();
}

std::vector<http::RouteEntry> ServiceRouter::Routes() const {
  std::vector<http::RouteEntry> entries;
  for (const std::shared_ptr<const Route>& route : routes_) {
    entries.push_back({.methods = route->methods, .path = route->path});
  }
  return entries;
}

}  // namespace velmor::apps
