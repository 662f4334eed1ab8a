#include "automation/components/box/box_api.h"
#include "automation/components/box/kinds.h"
#include "automation/web/component_requests.h"
#include "automation/web/services.h"
#include "base/file.h"
#include "base/path.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "net/query.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMs = 60000;

// The request's body as it is sent: the "attributes" field, then the content of the file part,
// then the closing boundary. A failure to read the content fails the request, which then never
// ends as if the body were complete.
class UploadBody : public Reader {
 public:
  UploadBody(std::unique_ptr<Reader> content, std::string head, std::string tail)
      : content_(std::move(content)), head_(std::move(head)), tail_(std::move(tail)) {}

  Result<size_t> Read(std::span<char> buffer) override {
    if (head_.Size() > 0) {
      if (const size_t count = TRY(head_.Read(buffer))) return count;
    }
    if (content_) {
      if (const size_t count = TRY(content_->Read(buffer))) return count;
      content_.reset();
    }
    return tail_.Read(buffer);
  }

 private:
  struct Text {
    size_t Size() const { return text.size() - position; }
    Result<size_t> Read(std::span<char> buffer) {
      const size_t count = std::min(buffer.size(), Size());
      std::copy_n(text.data() + position, count, buffer.data());
      position += count;
      return count;
    }
    std::string text;
    size_t position = 0;
  };

  std::unique_ptr<Reader> content_;
  Text head_;
  Text tail_;
};

struct Form {
  std::string content_type;
  std::string head;
  std::string tail;
};

Result<Form> MakeForm(const std::string& name, const std::string& folder) {
  StringWriter text;
  http::MultipartWriter parts(text);
  TRY(parts.BeginField("attributes"));
  TRY(parts.Write(fmt::format(R"({{"name":{}, "parent":{{"id":{}}}}})", TRY(json::Encode(name)),
                              TRY(json::Encode(folder)))));
  TRY(parts.BeginFile("name", name, http::kBinaryType));
  Form form{.content_type = parts.ContentType(), .head = text.Take()};
  TRY(parts.Finish());
  form.tail = text.Take();
  return form;
}

}  // namespace

Outcome BoxUpload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string source = TRY(properties.GetStringRequired("Input", In({"Payload", "File"})));
  const std::string method =
      TRY(properties.GetStringRequired("SpecifyingMethod", In({"FolderID", "FolderPath"})));
  std::string name = properties.GetStringDefault("BoxFilename");
  const std::string path = properties.GetStringDefault("BoxFolderPath");
  const int64_t timeout = properties.GetIntDefault("Timeout", kDefaultTimeoutMs);
  const std::string file_name =
      source == "File" ? TRY(properties.GetStringRequired("Filename")) : "";

  const std::string token = TRY(BoxAccessToken(helper));
  const Context& run = helper.GetContext();
  const Context context = timeout > 0 ? Context(run.WithTimeout(timeout * 1ms)) : run;
  const BoxSession session{helper, context, token};

  std::string folder(kBoxRoot);
  if (method == "FolderID") {
    if (std::string id = properties.GetStringDefault("FolderID"); !id.empty()) {
      folder = std::move(id);
    }
  } else if (!path.empty()) {
    folder = TRY(SearchPathInBox(session, path), "");
    if (folder.empty()) {
      helper.Log().Info("component: BoxUpload: no folder paths are found");
      return std::nullopt;
    }
  }

  // The content is opened again for a second request.
  std::string local;
  if (source == "File") {
    local = helper.DataCanonicalPath(file_name);
    if (name.empty()) name = BaseName(local);
  } else {
    if (name.empty()) {
      return Error("when selecting 'Payload', the 'Box Filename' property must not be empty");
    }
    if (input.GetPayload().IsNull()) return Error("invalid payload type");
  }
  const auto open_content = [&]() -> Result<std::unique_ptr<Reader>> {
    if (source != "File") {
      std::string bytes = TRY(val::CheckedBinary(input.GetPayload()), "invalid payload type");
      return std::make_unique<StringReader>(std::move(bytes));
    }
    // A pipe or a device there would hold the run past its deadline, or never end.
    return std::make_unique<File>(TRY(OpenRegularFile(local), "failed to open"));
  };
  std::unique_ptr<Reader> content = TRY(open_content());

  // Only a file of that name takes a new version; a folder of that name is no target.
  const net::Query query{{"content_types", "name"}, {"query", name}, {"type", "file"}};
  const std::vector<BoxEntry> entries =
      TRY(SearchFilesInBoxFolderByID(session, folder, query.Encode()), "");
  std::string existing;
  for (const BoxEntry& entry : entries) {
    if (entry.type == "file" && entry.name == name) {
      existing = entry.id;
      break;
    }
  }

  const auto send = [&](const std::string& version_of,
                        std::unique_ptr<Reader> source) -> Result<http::StreamedReply> {
    Form form = TRY(MakeForm(name, folder));
    web::Request request = web::NewRequest(
        helper, "POST",
        version_of.empty()
            ? fmt::format("{}/api/2.0/files/content", web::kServices.box_upload)
            : fmt::format("{}/api/2.0/files/{}/content", web::kServices.box_upload, version_of));
    request.timeout = timeout > 0 ? timeout * 1ms : 0s;
    request.bearer_token = token;
    // A redirect that made the upload a GET, or took it to another server, would let that
    // server's reply count as the upload.
    request.redirects = http::RedirectPolicy::kSameHostSecure;
    request.SetHeader("Content-Type", form.content_type);
    request.body = http::RequestBody::Once(std::make_unique<UploadBody>(
        std::move(source), std::move(form.head), std::move(form.tail)));
    return TRY(web::Send(context, request), "failed to send http request");
  };
  http::StreamedReply reply = TRY(send(existing, std::move(content)));
  if (reply.status == http::kNotFound && !existing.empty()) {
    // The file was removed since the listing: the content is no less meant for the folder.
    reply = TRY(send("", TRY(open_content())));
  }
  if (reply.status == http::kNotFound) {
    helper.Log().Info("component: BoxUpload: no FolderID was found");
    return std::nullopt;
  }
  const http::Reply whole = TRY(std::move(reply).Collect(), "failed to read body");
  TRY(HandleBoxError(whole.status, whole.body), "");
  const BoxSearchResult stored = TRY(UnmarshalBoxSearchResult(whole.body), "failed to unmarshal");

  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("FolderID", folder);
  std::string id;
  for (const BoxEntry& entry : stored.entries) {
    if (entry.name == name) {
      id = entry.id;
      break;
    }
  }
  output.variables.Set("FileID", id);
  output.variables.Set("BoxFilename", name);
  return output;
}

}  // namespace velmor::action
