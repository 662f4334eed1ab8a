#include "services/logs/api/openapi.h"

#include "base/text.h"
#include "services/logs/settings/settings.h"

namespace velmor::logs {
namespace {

Value DescribeParameter(const ParameterDescription& parameter, std::string_view path) {
  Value schema = Object{{"type", parameter.type}};
  if (!parameter.format.empty()) schema.Set("format", parameter.format);

  const bool in_path = Contains(path, fmt::format("{{{}}}", parameter.key));
  return Object{{"name", parameter.key},
                {"in", in_path ? "path" : "query"},
                {"required", parameter.required},
                {"schema", schema}};
}

Value DescribeOperation(const Route& route) {
  List parameters;
  for (const ParameterDescription& parameter : route.endpoint.parameters) {
    parameters.push_back(DescribeParameter(parameter, route.path));
  }

  Object responses;
  for (const ReplyKind& reply : route.endpoint.replies) {
    Value& response = responses[std::to_string(reply.status)];
    response.Set("description", http::ReasonPhrase(reply.status));
    if (!reply.content_type.empty()) {
      response.MutableObject()["content"].Set(reply.content_type, Object());
    }
  }
  return Object{{"operationId", route.name}, {"parameters", parameters}, {"responses", responses}};
}

}  // namespace

Value DescribeApi(std::span<const Route> routes) {
  Object paths;
  for (const Route& route : routes) {
    paths[std::string(route.path)].Set(AsciiLower(route.method), DescribeOperation(route));
  }
  return Object{{"openapi", "3.0.3"},
                {"info", Object{{"title", kProgramName}, {"version", "v1"}}},
                {"paths", paths}};
}

}  // namespace velmor::logs
