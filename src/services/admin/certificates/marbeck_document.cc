#include "services/admin/certificates/marbeck_document.h"

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"
#include "value/json.h"
#include "value/structure.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kIndent = "    ";
constexpr mode_t kDocumentMode = 0664;

// The listening ports of the service's own file, which the control manager's document lacks.
Value WithServicePorts(Value document) {
  const Result<std::string> own =
      ReadFile(CoordConfFile(), installation::kLargestSharedSettingsFile);
  if (!own) return document;
  const Result<Value> parsed = json::Parse(TrimPrefix(*own, utf8::kByteOrderMark));
  if (!parsed || !parsed->IsObject()) return document;
  for (const std::string_view key : {"httpPort", "httpsPort"}) {
    if (const Value& port = (*parsed)[key]; !port.IsNull()) document.Set(key, port);
  }
  return document;
}

// The control manager writes its folder too, so what lies at the name is read only when it is a
// regular file, and replaced, never written through.
Result<std::string> ReadControlManagerFile(const std::string& path) {
  return ReadSharedFile(FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile);
}

// The control manager's file without a byte order mark; an empty object when there is none.
Result<std::string> ReadDocument() {
  Result<std::string> content = ReadControlManagerFile(MarbeckConfFile());
  if (!content && content.error().Is(kErrNotFound)) return std::string("{}");
  if (!content) return content.error();
  return std::string(TrimPrefix(*content, utf8::kByteOrderMark));
}

Result<Value> ParseDocument(std::string_view text) {
  Value document = TRY(json::Parse(text), "failed to parse {}", MarbeckConfFile());
  if (!document.IsObject()) return Errorf("{} does not hold an object", MarbeckConfFile());
  return document;
}

// A new file gets the mode in full, whatever the umask would take away.
Status WriteDocument(const std::string& path, const Value& document) {
  const bool existed = PathExists(path);
  const std::string content = TRY(json::Encode(document, {.indent = kIndent}));
  FileReplacement file =
      TRY(FileReplacement::BeginBelow(FolderName(path), BaseName(path), kDocumentMode));
  TRY(file.Write(content));
  TRY(file.Commit());
  if (!existed) SetMode(path, kDocumentMode).Ignore();
  return {};
}

}  // namespace

Result<bool> GetMarbeckSwitch(std::string_view section, std::string_view member) {
  const std::string text = TRY(ReadDocument());
  TRY(ParseDocument(text));
  const std::string path[] = {std::string(section), std::string(member)};
  const Result<std::string_view> found = json::FindValueInAnyCase(text, path);
  return found && *found == "true";
}

Status SetMarbeckSwitch(std::string_view section, std::string_view member, bool on) {
  // One switch at a time reads, changes and writes the document, in turn with the control
  // manager, which switches it too, so that none undoes another.
  const std::string path = MarbeckConfFile();
  const bool existed = PathExists(path);
  Value document;
  TRY(ModifySharedFile(
      FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile,
      [&](const std::optional<std::string>& content) -> Result<std::string> {
        document = TRY(ParseDocument(content ? TrimPrefix(*content, utf8::kByteOrderMark) : "{}"));
        val::ChangeMemberInAnyCase(document, section, [member, on](Value& part) {
          val::ChangeMemberInAnyCase(part, member, [on](Value& flag) { flag = Value(on); });
        });
        return TRY(json::Encode(document, {.indent = kIndent}));
      },
      kDocumentMode));
  if (!existed) SetMode(path, kDocumentMode).Ignore();
  // The copy is written in a turn of its own, in which another switch of this service, or the
  // control manager, may have changed the document since: it takes the document as it stands now,
  // so that the last copy written never lacks a switch made meanwhile.
  const KeyedLocks::Held held = TRY(HoldFile(Context(), CoordConfFile()));
  document = TRY(ParseDocument(TRY(ReadDocument())));
  return WriteDocument(CoordConfFile(), WithServicePorts(std::move(document)));
}

}  // namespace velmor::admin
