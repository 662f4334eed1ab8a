/*
 * Turns decoded JSON records into service and token definitions, failing at the first field that
 * breaks a rule. Both parsers share the helper for switches; the helpers for lists and pairs serve
 * services alone. Expressions are passed on as text and not compiled here.
 */
#include "services/apps/records/definitions.h"

#include "value/convert.h"

namespace velmor::apps {
namespace {

// An absent or null switch is on.
bool SwitchOf(const Value& record, std::string_view key, bool absent) {
  // The caller chooses what an absent key means: true for "Enable", false for "RequiredToken".
  const Value& value = record[key];
  return value.IsNull() ? absent : val::Bool(value);
}

std::vector<std::string> TextsOf(const Value& list) {
  std::vector<std::string> texts;
  for (const Value& element : list.Elements()) texts.push_back(val::String(element));
  return texts;
}

// Each entry is a list whose first two elements are a name and an expression.
Result<PatternPairs> PairsOf(const Value& record, std::string_view key, std::string_view error) {
  PatternPairs pairs;
  const Value& entries = record[key];
  // A value that is not a list gives no pairs and no error; only a malformed entry within a list
  // fails.
  if (!entries.IsList()) return pairs;
  for (const Value& entry : entries.Elements()) {
    // Elements after the second are ignored.
    if (!entry.IsList() || entry.Elements().size() < 2) return Error(std::string(error));
    pairs.emplace_back(val::String(entry.Elements()[0]), val::String(entry.Elements()[1]));
  }
  return pairs;
}

}  // namespace

Result<ServiceDefinition> ParseService(const Value& record) {
  ServiceDefinition service;
  service.enable = SwitchOf(record, "Enable", true);
  service.action = val::String(record["Action"]);
  if (service.action.empty()) return Error("no Action");
  service.path = val::String(record["Path"]);
  if (service.path.empty()) return Error("no Path");
  // The slash is added before the "/api" test, so "api/x" is refused as "/api/x".
  if (!service.path.starts_with('/')) service.path.insert(0, "/");
  if (service.path.starts_with("/api")) return Errorf("invalid Path: {}", service.path);

  if (record["Methods"].IsList()) service.methods = TextsOf(record["Methods"]);
  service.headers = TRY(PairsOf(record, "Headers", "invalid headers"));
  service.queries = TRY(PairsOf(record, "Queries", "invalid Queries"));
  service.required_token = SwitchOf(record, "RequiredToken", false);
  // Anything but an object leaves the properties null.
  if (record["tp"].IsObject()) service.trigger_properties = record["tp"];
  return service;
}

Result<TokenDefinition> ParseToken(const Value& record) {
  TokenDefinition token{.enable = SwitchOf(record, "Enable", true),
                        .token = val::String(record["Token"])};
  if (token.token.empty()) return Error("no Token");
  return token;
}

}  // namespace velmor::apps
