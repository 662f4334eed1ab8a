#include "automation/commands/action_server/replies.h"

#include "platform/rest/replies.h"

namespace velmor::commands {
namespace {

// Texts and truth values can always be encoded.
http::Response PlainMembersResponse(const Object& members, int status) {
  return RawJsonResponse(json::Encode(members).value_or(""), status);
}

}  // namespace

http::Response RawJsonResponse(std::string json, int status) {
  return http::ContentResponse(kJsonContentType, std::move(json), status);
}

Result<http::Response> RunResultResponse(const RunResult& result) {
  Result<std::string> body = json::Encode(Object{
      {"success", true}, {"id", result.id}, {"out", result.out}, {"tv", result.trigger_values}});
  if (!body) return body.error().With(ExecutionError(result.id));
  return RawJsonResponse(std::move(*body));
}

http::Response RunUnderWayResponse(const std::string& id) {
  return PlainMembersResponse({{"success", true}, {"id", id}}, http::kOk);
}

http::Response RunErrorResponse(const Error& error) {
  Object members{{"success", false}, {"err", error.Text()}};
  if (const auto* run = error.As<ExecutionError>()) members.emplace("id", run->execution_id);
  return PlainMembersResponse(members, http::StatusOf(error));
}

http::Response SimpleErrorResponse(const Error& error) {
  return PlainMembersResponse({{"error", error.Text()}}, http::StatusOf(error));
}

}  // namespace velmor::commands
