#include "services/control/blobs/layout_blob.h"

#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {
namespace {

Result<BlobContent> Checked(const BlobContent& content) {
  if (content.mime.empty()) return ParameterError("blob mime", "cannot be empty");
  if (content.mime != kJsonFormat) return content;

  Result<std::string> compact = json::Reformat(content.data, {});
  if (!compact)
    return ParameterError("blob data", fmt::format("is not in valid for {}", kJsonFormat));
  return BlobContent{content.mime, std::move(*compact)};
}

}  // namespace

Status LayoutBlob::Apply(const BlobChange& change, const Time& now) {
  if (change.content) {
    content = TRY(Checked(*change.content));
    updated = now;
    if (created.IsZero()) created = now;
  }

  if (change.clear_metadata) metadata.clear();
  for (const auto& [key, value] : change.add_metadata) metadata[key] = value;
  for (const std::string& key : change.remove_metadata) metadata.erase(key);
  return {};
}

}  // namespace velmor::control
