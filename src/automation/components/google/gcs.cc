#include "automation/components/google/kinds.h"
#include "automation/google/upload.h"
#include "automation/transfers/transfers.h"
#include "automation/web/service_account.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "net/query.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

constexpr std::string_view kFullControl = "https://www.googleapis.com/auth/devstorage.full_control";
constexpr int64_t kDefaultTimeoutMs = 60000;
constexpr std::string_view kUnset = "(default)";

// A run's way to its bucket.
struct Storage {
  web::ServiceAccount account;
  google::Connection connection;
};

Result<Storage> NewStorageClient(const Helper& helper) {
  const std::string key = TRY(helper.GetProperties().GetStringRequired("CredentialsJSON"));
  web::ServiceAccount account =
      TRY(web::ServiceAccount::FromKey(key, {std::string(kFullControl)}, HubProxy(helper)),
          "failed to new transport");
  google::Connection connection{.proxy = HubProxy(helper), .user_agent = helper.UserAgent()};
  return Storage{std::move(account), std::move(connection)};
}

// The token is fetched at the first request, as the object's own error.
Status Authorize(const Context& context, Storage& storage) {
  storage.connection.access_token = TRY(storage.account.Token(context)).access_token;
  return {};
}

std::string ObjectPath(std::string_view bucket, std::string_view object) {
  return fmt::format("/b/{}/o/{}", EncodePercent(bucket), EncodePercent(object));
}

struct Owner {
  std::string entity;

  static constexpr auto kFields = Fields(Field("entity", &Owner::entity));
};

// Cloud Storage sends "generation" as a text.
struct StoredObject {
  std::string content_type;
  Owner owner;
  std::string media_link;
  std::string generation;
  std::string etag;

  static constexpr auto kFields =
      Fields(Field("contentType", &StoredObject::content_type),
             Field("owner", &StoredObject::owner), Field("mediaLink", &StoredObject::media_link),
             Field("generation", &StoredObject::generation), Field("etag", &StoredObject::etag));
};

struct NewObject {
  std::string name;
  std::string storage_class;
  std::string content_type;

  static constexpr auto kFields = Fields(
      Field("name", &NewObject::name), Field("storageClass", &NewObject::storage_class).OmitEmpty(),
      Field("contentType", &NewObject::content_type).OmitEmpty());
};

}  // namespace

Outcome GcsDownload(Helper& helper, Payload&) {
  const Properties& properties = helper.GetProperties();
  const std::string target = TRY(properties.GetStringRequired("Output", In({"Payload", "File"})));
  const std::string bucket = TRY(properties.GetStringRequired("Bucket"));
  const std::string object = TRY(properties.GetStringRequired("Object"));
  const Context context = RunDeadline(helper, kDefaultTimeoutMs);
  Storage storage = TRY(NewStorageClient(helper));

  TRY(Authorize(context, storage), "failed to new reader");
  web::Request request =
      google::NewRequest(storage.connection, "GET",
                         fmt::format("{}/storage/v1{}?alt=media", web::kServices.google_storage,
                                     ObjectPath(bucket, object)));
  request.reply_limit = DownloadLimit(target);
  const http::StreamedReply reply = TRY(google::Open(context, request), "failed to new reader");

  return DownloadedPayload(helper, target, *reply.body);
}

Outcome GcsUpload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string source = TRY(properties.GetStringRequired("Input", In({"Payload", "File"})));
  const std::string bucket = TRY(properties.GetStringRequired("Bucket"));
  std::string object = properties.GetStringDefault("Object");
  const std::string storage_class = properties.GetStringDefault(
      "StorageClass", kUnset, In({kUnset, "STANDARD", "NEARLINE", "COLDLINE", "ARCHIVE"}));
  const std::string acl = properties.GetStringDefault(
      "ACL", kUnset,
      In({kUnset, "private", "bucketOwnerRead", "bucketOwnerFullControl", "projectPrivate",
          "authenticatedRead", "publicRead"}));
  const std::string content_type = properties.GetStringDefault("ContentType");
  const Context context = RunDeadline(helper, kDefaultTimeoutMs);
  Storage storage = TRY(NewStorageClient(helper));

  std::unique_ptr<Reader> content;
  if (source == "File") {
    const std::string path =
        helper.DataCanonicalPath(TRY(properties.GetStringRequired("Filename")));
    content = std::make_unique<File>(TRY(OpenRegularFile(path), "failed to open"));
    if (object.empty()) object = std::string(BaseName(path));
  } else {
    if (object.empty()) return Errorf("no property {}", Quote("Object"));
    const Value& data = input.GetPayload();
    if (data.IsNull()) return Error("invalid payload type");
    std::string bytes = TRY(val::CheckedBinary(data), "invalid payload type");
    content = std::make_unique<StringReader>(std::move(bytes));
  }

  net::Query query{{"name", object}, {"projection", "full"}};
  if (acl != kUnset) query.Set("predefinedAcl", acl);
  std::string url = fmt::format("{}/upload/storage/v1/b/{}/o?{}", web::kServices.google_storage,
                                EncodePercent(bucket), query.Encode());
  std::string metadata =
      TRY(json::Encode(NewObject{.name = object,
                                 .storage_class = storage_class == kUnset ? "" : storage_class,
                                 .content_type = content_type}));
  const google::MediaUpload upload{
      .url = std::move(url), .metadata = std::move(metadata), .content_type = content_type};
  TRY(Authorize(context, storage), "failed to write");
  const std::string stored =
      TRY(google::UploadMedia(context, storage.connection, upload, *content), "failed to close");
  const StoredObject attributes = TRY(json::Decode<StoredObject>(stored), "failed to attrs");

  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("ContentType", attributes.content_type);
  output.variables.Set("Owner", attributes.owner.entity);
  output.variables.Set("MediaLink", attributes.media_link);
  output.variables.Set("Generation", ParseInt<int64_t>(attributes.generation).value_or(0));
  output.variables.Set("Etag", attributes.etag);
  return output;
}

}  // namespace velmor::action
