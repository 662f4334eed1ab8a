#include "services/admin/certificates/external_auth.h"

#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/admin/host/host_paths.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kIndent = "    ";
constexpr mode_t kDocumentMode = 0664;

// The control manager's document: an empty object when there is no file.
Result<Value> LoadMarbeckConf() {
  Result<std::string> content = ReadFile(MarbeckConfFile());
  if (!content && content.error().Is(kErrNotFound)) return Value(Object());
  if (!content) return content.error();
  Value document = TRY(json::Parse(TrimPrefix(*content, utf8::kByteOrderMark)),
                       "failed to parse {}", MarbeckConfFile());
  if (!document.IsObject()) return Errorf("{} does not hold an object", MarbeckConfFile());
  return document;
}

Status SaveMarbeckConf(const Value& document) {
  const std::string text = TRY(json::Encode(document, {.indent = kIndent}));
  TRY(ReplaceFile(MarbeckConfFile(), text, kDocumentMode));
  return ReplaceFile(CoordConfFile(), text, kDocumentMode);
}

}  // namespace

Result<bool> GetExternalAuth() {
  const Value document = TRY(LoadMarbeckConf());
  const bool* on = document["Auth"]["UseExternalAuth"].IfBool();
  return on != nullptr && *on;
}

Status SetExternalAuth(bool on, ServiceModes& modes) {
  const Status saved = [on]() -> Status {
    Value document = TRY(LoadMarbeckConf());
    Value auth = document["Auth"].IsObject() ? document["Auth"] : Value(Object());
    auth.Set("UseExternalAuth", Value(on));
    document.Set("Auth", std::move(auth));
    return SaveMarbeckConf(document);
  }();
  modes.SetUseCoordinatorAuth(on);
  return saved;
}

}  // namespace velmor::admin
