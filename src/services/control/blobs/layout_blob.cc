#include "services/control/blobs/layout_blob.h"

#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {
namespace {

// A listing holds each blob, and the blob its data and metadata, each one level down.
constexpr int kDeepestPart = kMaxNesting - 2;

Status CheckListable(std::string_view part, const Value& value) {
  if (!NestsDeeperThan(value, kDeepestPart)) return {};
  return ParameterError(part, fmt::format("nests deeper than {} levels", kDeepestPart));
}

Result<BlobContent> Checked(const BlobContent& content) {
  if (content.mime.empty()) return ParameterError("blob mime", "cannot be empty");
  if (content.mime != kJsonFormat) return content;

  const Result<Value> data = json::Parse(content.data);
  if (!data) {
    return ParameterError("blob data", fmt::format("is not in valid for {}", kJsonFormat));
  }
  TRY(CheckListable("blob data", *data));
  return BlobContent{content.mime, TRY(json::Reformat(content.data, {}))};
}

}  // namespace

Status LayoutBlob::Apply(const BlobChange& change, const Time& now) {
  std::optional<BlobContent> changed_content;
  if (change.content) changed_content = TRY(Checked(*change.content));

  Object changed_metadata = change.clear_metadata ? Object() : metadata;
  for (const auto& [key, value] : change.add_metadata) changed_metadata[key] = value;
  for (const std::string& key : change.remove_metadata) changed_metadata.erase(key);
  TRY(CheckListable("blob metadata", Value(changed_metadata)));

  if (changed_content) {
    content = *std::move(changed_content);
    updated = now;
    if (created.IsZero()) created = now;
  }
  metadata = std::move(changed_metadata);
  return {};
}

}  // namespace velmor::control
