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

// The document as carried, and written anew once with the first server's host default cut out,
// so that a request only joins the pieces around its host: parsing and writing the 116 kB document
// took some 48 ms of processor, and the route needs no login.
class HostedDocument {
 public:
  static Result<HostedDocument> Prepare(std::string_view document) {
    if (document.empty()) return Error("empty velmor api spec");
    Result<Value> tree = yaml::Parse(document);
    if (!tree) return tree.error().Wrap("{}", kInvalidDocument);

    HostedDocument hosted;
    hosted.carried_ = std::string(document);
    Value* server_host = FirstServerHost(*tree);
    if (server_host == nullptr) {
      hosted.pieces_ = Error(std::string(kInvalidDocument));
      return hosted;
    }
    server_host->Set("default", kHostMarker);
    // The tree keeps its mappings sorted, so the document comes out with sorted keys.
    Result<std::string> written = yaml::Encode(*tree);
    if (!written) {
      hosted.pieces_ = written.error().Wrap("failed to remarshal yaml with new default host");
      return hosted;
    }
    const size_t marker = written->find(kHostMarker);
    if (marker == std::string::npos ||
        written->find(kHostMarker, marker + 1) != std::string::npos) {
      hosted.pieces_ = Error(std::string(kInvalidDocument));
      return hosted;
    }
    hosted.pieces_ =
        Pieces{written->substr(0, marker), written->substr(marker + kHostMarker.size())};
    return hosted;
  }

  Result<std::string> WithHost(std::string_view host) const {
    if (host.empty()) return carried_;
    if (!pieces_) return pieces_.error();
    const Pieces& pieces = *pieces_;
    // The host as the YAML writer writes a text that stands alone, which is how it writes it as
    // the value of a mapping too.
    std::string scalar =
        TRY(yaml::Encode(Value(host)), "failed to remarshal yaml with new default host");
    while (scalar.ends_with('\n')) scalar.pop_back();
    if (scalar.find('\n') != std::string::npos) {
      return Error("failed to remarshal yaml with new default host: not one line");
    }
    return pieces.before + scalar + pieces.after;
  }

 private:
  // A default that no document holds, written as it stands.
  static constexpr std::string_view kHostMarker = "velmor-public-api-host-7c2f9e41";

  struct Pieces {
    std::string before, after;
  };

  std::string carried_;
  Result<Pieces> pieces_ = Pieces();
};

}  // namespace

Result<std::string> ApiSpecWithHost(std::string_view document, std::string_view host) {
  const HostedDocument hosted = TRY(HostedDocument::Prepare(document));
  return hosted.WithHost(host);
}

Result<std::string> VelmorApiSpecYaml(std::string_view host) {
  static const Result<HostedDocument> kDocument = HostedDocument::Prepare(
      FindEmbedded(PublicApiFiles(), "public-api.yaml").value_or(std::string_view()));
  if (!kDocument) return kDocument.error();
  return kDocument->WithHost(host);
}

}  // namespace velmor::admin
