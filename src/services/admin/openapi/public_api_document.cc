#include "services/admin/openapi/public_api_document.h"

#include "base/embedded.h"
#include "value/value.h"
#include "value/yaml.h"

namespace velmor {
EmbeddedFiles PublicApiFiles();
}  // namespace velmor

namespace velmor::admin {
namespace {

constexpr std::string_view kInvalidDocument = "invalid component spec";

// The "host" variable of the first server entry, or null when the document has none.
Value* FirstServerHost(Value& document) {
  if (!document.IsObject()) return nullptr;
  Object& root = document.MutableObject();
  const auto servers = root.find("servers");
  if (servers == root.end() || !servers->second.IsList()) return nullptr;
  List& entries = servers->second.MutableList();
  if (entries.empty() || !entries.front().IsObject()) return nullptr;
  Object& server = entries.front().MutableObject();
  const auto variables = server.find("variables");
  if (variables == server.end() || !variables->second.IsObject()) return nullptr;
  Object& named = variables->second.MutableObject();
  const auto host = named.find("host");
  if (host == named.end() || !host->second.IsObject()) return nullptr;
  return &host->second;
}

}  // namespace

Result<std::string> ApiSpecWithHost(std::string_view document, std::string_view host) {
  if (document.empty()) return Error("empty velmor api spec");
  Result<Value> tree = yaml::Parse(document);
  if (!tree) return tree.error().Wrap("{}", kInvalidDocument);
  if (host.empty()) return std::string(document);
  Value* server_host = FirstServerHost(*tree);
  if (server_host == nullptr) return Error(std::string(kInvalidDocument));
  server_host->Set("default", host);
  // The tree keeps its mappings sorted, so the document comes out with sorted keys.
  return TRY(yaml::Encode(*tree), "failed to remarshal yaml with new default host");
}

Result<std::string> VelmorApiSpecYaml(std::string_view host) {
  const std::optional<std::string_view> document =
      FindEmbedded(PublicApiFiles(), "public-api.yaml");
  return ApiSpecWithHost(document.value_or(std::string_view()), host);
}

}  // namespace velmor::admin
