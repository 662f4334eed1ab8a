#include "services/control/blobs/routes.h"

#include "base/encoding.h"
#include "services/control/replies/replies.h"
#include "value/json_stream.h"

namespace velmor::control {
namespace {

// In requests and replies alike, JSON data stands as itself and any other as a base64 text.
struct BlobReply {
  explicit BlobReply(LayoutBlob blob)
      : id(std::move(blob.id)),
        metadata(std::move(blob.metadata)),
        created(blob.created),
        updated(blob.updated),
        format(std::move(blob.content.mime)),
        data{format == kJsonFormat ? std::move(blob.content.data)
                                   : json::EncodeText(EncodeBase64(blob.content.data))} {}

  std::string id;
  Object metadata;
  Time created;
  Time updated;
  std::string format;
  RawJson data;

  static constexpr auto kFields = Fields(
      Field("Id", &BlobReply::id), Field("Metadata", &BlobReply::metadata),
      Field("DataCreatedAt", &BlobReply::created), Field("DataUpdatedAt", &BlobReply::updated),
      Field("DataFormat", &BlobReply::format), Field("Data", &BlobReply::data));
};

Result<BlobContent> ContentFromJson(const std::string& format, const RawJson& data) {
  if (format == kJsonFormat) return BlobContent{format, data.text};

  const Result<std::string> encoded = json::Decode<std::string>(data.text);
  Result<std::string> bytes = encoded ? DecodeBase64(*encoded) : encoded;
  if (!bytes) {
    return ParameterError(
        "blob data", fmt::format("must be an base64 encoded string for non {} data", kJsonFormat));
  }
  return BlobContent{format, std::move(*bytes)};
}

struct CreateBlob {
  Object metadata;
  std::string format;
  RawJson data;

  static constexpr auto kFields =
      Fields(Field("Metadata", &CreateBlob::metadata), Field("DataFormat", &CreateBlob::format),
             Field("Data", &CreateBlob::data));
};

// What the bodies of PUT and PATCH share. A format without data is not used.
struct ChangeBody : BlobChange {
  Status DecodeContent() {
    if (!data) return {};
    if (!format) return ParameterError("blob mime", "is required");
    content = TRY(ContentFromJson(*format, *data));
    return {};
  }

  std::optional<std::string> format;
  std::optional<RawJson> data;

  static constexpr auto kFields =
      Fields(Field("DataFormat", &ChangeBody::format), Field("Data", &ChangeBody::data));
};

struct ModifyBlob : ChangeBody {
  ModifyBlob() { clear_metadata = true; }

  static constexpr auto kFields =
      Fields(ChangeBody::kFields, Field("Metadata", &BlobChange::add_metadata));
};

struct PatchBlob : ChangeBody {
  static constexpr auto kFields =
      Fields(ChangeBody::kFields, Field("MetadataSetKeyValues", &BlobChange::add_metadata),
             Field("MetadataUnsetKeys", &BlobChange::remove_metadata));
};

template <typename Body>
http::Handler Modifying(BlobStore& blobs) {
  return [&blobs](http::Request& request) -> Result<http::Response> {
    Body change = TRY(ReadJson<Body>(request));
    TRY(change.DecodeContent());
    return JsonResponse(BlobReply(TRY(blobs.Modify(request.Variable("blob"), change))));
  };
}

}  // namespace

void AddBlobRoutes(const http::Router& api, BlobStore& blobs) {
  http::Router routes = api.Group("/layout/blobs", LineErrors());

  routes.Post("", [&blobs](http::Request& request) -> Result<http::Response> {
    auto body = TRY(ReadJson<CreateBlob>(request));
    BlobContent content = TRY(ContentFromJson(body.format, body.data));
    LayoutBlob blob = TRY(blobs.Create(std::move(content), std::move(body.metadata)));
    return JsonResponse(BlobReply(std::move(blob)), http::kCreated);
  });

  // Read and sent one blob at a time, since each may hold as much as a request, and there may be
  // many. A blob deleted meanwhile is left out.
  routes.Get("", [&blobs](http::Request&) -> Result<http::Response> {
    std::vector<std::string> ids = TRY(blobs.Ids());
    return http::StreamResponse(kJsonContentType,
                                [&blobs, ids = std::move(ids)](http::BodyWriter& body) -> Status {
                                  json::ArrayWriter list(body);
                                  for (const std::string& id : ids) {
                                    Result<LayoutBlob> blob = blobs.Get(id);
                                    if (blob.Is(kErrResourceNotFound)) continue;
                                    TRY(list.Add(TRY(json::Encode(BlobReply(*std::move(blob))))));
                                  }
                                  return list.Close();
                                });
  });

  routes.Get("/{blob}", [&blobs](http::Request& request) -> Result<http::Response> {
    return JsonResponse(BlobReply(TRY(blobs.Get(request.Variable("blob")))));
  });

  routes.Put("/{blob}", Modifying<ModifyBlob>(blobs));
  routes.Patch("/{blob}", Modifying<PatchBlob>(blobs));

  routes.Delete("/{blob}", [&blobs](http::Request& request) -> Result<http::Response> {
    const LayoutBlob blob = TRY(blobs.Get(request.Variable("blob")));
    TRY(blobs.Delete(blob.id));
    return EmptyJsonResponse();
  });
}

}  // namespace velmor::control
