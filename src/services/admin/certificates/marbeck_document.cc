#include "services/admin/certificates/marbeck_document.h"

#include "base/file.h"
#include "base/file_change.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/admin/host/host_paths.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kIndent = "    ";
constexpr mode_t kDocumentMode = 0664;

// The listening ports of the service's own file, which the control manager's document lacks.
Value WithServicePorts(Value document) {
  const Result<std::string> own = ReadFile(CoordConfFile());
  if (!own) return document;
  const Result<Value> parsed = json::Parse(TrimPrefix(*own, utf8::kByteOrderMark));
  if (!parsed || !parsed->IsObject()) return document;
  for (const std::string_view key : {"httpPort", "httpsPort"}) {
    if (const Value& port = (*parsed)[key]; !port.IsNull()) document.Set(key, port);
  }
  return document;
}

// A new file gets the mode in full, whatever the umask would take away.
Status WriteDocument(const std::string& path, const Value& document) {
  const bool existed = PathExists(path);
  TRY(ReplaceFile(path, TRY(json::Encode(document, {.indent = kIndent})), kDocumentMode));
  if (!existed) SetMode(path, kDocumentMode).Ignore();
  return {};
}

}  // namespace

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
  TRY(WriteDocument(MarbeckConfFile(), document));
  // The service's own file is read for its ports and written back in one turn.
  const KeyedLocks::Held held = TRY(HoldFile(Context(), CoordConfFile()));
  return WriteDocument(CoordConfFile(), WithServicePorts(document));
}

Result<bool> GetMarbeckSwitch(std::string_view section, std::string_view member) {
  const Value document = TRY(LoadMarbeckConf());
  const bool* on = document[section][member].IfBool();
  return on != nullptr && *on;
}

Status SetMarbeckSwitch(std::string_view section, std::string_view member, bool on) {
  // One switch at a time reads, changes and writes the document, so that none undoes another.
  const KeyedLocks::Held held = TRY(HoldFile(Context(), MarbeckConfFile()));
  Value document = TRY(LoadMarbeckConf());
  Value object = document[section].IsObject() ? document[section] : Value(Object());
  object.Set(member, Value(on));
  document.Set(section, std::move(object));
  return SaveMarbeckConf(document);
}

}  // namespace velmor::admin
