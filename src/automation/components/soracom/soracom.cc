#include "automation/components/soracom/soracom.h"

#include "automation/transfers/transfers.h"
#include "automation/web/component_requests.h"
#include "automation/web/payload_body.h"
#include "automation/web/services.h"
#include "base/embedded.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor {
EmbeddedFiles SoracomFamilyFiles();
}  // namespace velmor

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMs = 60000;
constexpr uint64_t kFormFileLimit = 40 * 1024 * 1024;
constexpr std::string_view kMultipart = "(multipart/form-data)";
constexpr std::string_view kUrlEncoded = "(application/x-www-form-urlencoded)";

struct TypedBody {
  std::string content_type;
  std::string content;
};

// The body of a payload value, by the "Content-Type" property.
Result<TypedBody> MakeBody(std::string_view mode, const Value& payload) {
  if (mode != kMultipart && mode != kUrlEncoded) {
    const std::string type =
        mode == "(default)" ? std::string(web::DefaultContentType(payload)) : std::string(mode);
    std::string content = TRY(val::CheckedBinary(payload), "invalid payload type");
    return TypedBody{type, std::move(content)};
  }
  if (mode == kUrlEncoded) {
    // Made before the body's record: a failure inside its braces would leave the type undestroyed.
    std::string form = TRY(web::UrlEncodedForm(payload));
    return TypedBody{std::string(http::kUrlEncodedFormType), std::move(form)};
  }
  const Value fields = val::Json(payload);
  if (!fields.IsObject()) return Errorf("invalid payload type for {}", Trim(mode, "()"));
  StringWriter body;
  http::MultipartWriter form(body);
  for (const auto& [name, value] : fields.Members()) {
    TRY(form.BeginField(name), "failed to create form field");
    TRY(form.Write(TRY(val::CheckedString(value), "failed to create form field")),
        "failed to create form field");
  }
  TRY(form.Finish(), "failed to create form field");
  return TypedBody{form.ContentType(), body.Take()};
}

// Sends, and fails for a status outside 200 to 299 with Harvest's message. `strict` fails also
// for a reply that is no JSON object.
Status Send(const Helper& helper, web::Request& request, bool strict) {
  const http::Reply reply =
      TRY(web::Fetch(helper.GetContext(), request), "failed to send http request");
  if (reply.IsSuccess()) return {};
  Result<Value> answer = json::Parse(reply.body);
  if (answer && !answer->IsObject()) answer = Error("json: cannot unmarshal into an object");
  if (!answer && strict) return answer.error().Wrap("failed to unmarshal body");
  const Value* message = answer ? answer->Find("message") : nullptr;
  return Errorf("http error status code: {}: {}", reply.status,
                message && message->IsText() ? *message->IfText() : "");
}

web::Request NewHarvestRequest(const Helper& helper, std::string url) {
  web::Request request = web::NewRequest(helper, "POST", std::move(url));
  // Harvest stores what it is sent where it is sent: a redirect, which would turn the post into a
  // GET or take the data elsewhere, is an error reply.
  request.follow_redirects = false;
  const int64_t timeout = helper.GetProperties().GetIntDefault("Timeout", kDefaultTimeoutMs);
  request.timeout = timeout > 0 ? timeout * 1ms : 0s;
  return request;
}

Outcome SoracomDataPost(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string mode = TRY(properties.GetStringRequired("Content-Type"));
  const std::string stamp = properties.GetStringDefault("Timestamp");
  web::Request request = NewHarvestRequest(helper, std::string(web::kServices.harvest_data) + "/");
  TypedBody body = TRY(MakeBody(mode, input.GetPayload()));
  request.SetHeader("Content-Type", std::move(body.content_type));
  request.body = std::move(body.content);
  if (!stamp.empty()) {
    // A time that no layout reads is told to the user in the parser's own words.
    const Result<Time> time = ParseBoxTime(stamp);
    if (!time) return Verbatim(time.error());
    request.SetHeader("x-soracom-timestamp", std::to_string(time->UnixMilli()));
  }
  TRY(Send(helper, request, true));
  return NewPayload(input.GetPayload());
}

// The Harvest path of a file: its folder and name joined and cleaned, with "/" for "\" and in
// front.
std::string HarvestPath(std::string_view folder, std::string_view name) {
  std::string path = ReplaceAll(JoinPath(folder, name), "\\", "/");
  return path.starts_with('/') ? path : "/" + path;
}

Result<TypedBody> FileBody(const std::string& mode, const std::string& path, File& file) {
  if (mode == kMultipart || mode == kUrlEncoded) {
    const FileInfo info = TRY(file.Stat(), "failed to getting file information");
    if (info.size > kFormFileLimit) {
      return Errorf("the file size exceeds the limit (> 40 MB) for the {} Content-Type", mode);
    }
    // A file that grew since its size was taken is bounded all the same.
    const std::string content = TRY(ReadAll(file, kFormFileLimit), "failed to read file");
    return MakeBody(mode, Value(Blob{content}));
  }
  if (mode != "(default)") return TypedBody{mode, ""};

  const std::string last = BaseName(path);
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    return TypedBody{http::TypeByExtension(last.substr(dot)), ""};
  }
  std::string start(http::kSniffLength, '\0');
  const size_t count = TRY(file.Read(start), "failed to read file");
  if (count == 0) return Error(kErrEndOfStream).Wrap("failed to read file");
  TRY(file.Seek(0), "failed to reset file pointer");
  return TypedBody{std::string(http::DetectContentType(start.substr(0, count))), ""};
}

Outcome SoracomFilesUpload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string source = TRY(properties.GetStringRequired("Input", In({"Payload", "File"})));
  const std::string mode = TRY(properties.GetStringRequired("Content-Type"));
  const std::string folder = properties.GetStringDefault("HarvestFolderPath");
  std::string name = properties.GetStringDefault("HarvestFilename");
  if (source == "Payload" && name.empty()) {
    return Error("when selecting 'Payload', the 'HarvestFilename' property must not be empty");
  }
  std::string local;
  if (source == "File") {
    local = helper.DataCanonicalPath(TRY(properties.GetStringRequired("Filename")));
    if (name.empty()) name = BaseName(local);
  }
  if (name.find_first_of(":/\\") != std::string::npos) {
    return Error("'HarvestFilename' property cannot contain the following characters:  : / \\");
  }
  // Joined with the folder, these would name the folder itself or the one above it.
  if (name == "." || name == "..") {
    return Error("'HarvestFilename' property cannot be . or ..");
  }

  // Each element is escaped, so that a "?", "#", "%" or blank in a name cannot change the target.
  web::Request request =
      NewHarvestRequest(helper, fmt::format("{}/{}", web::kServices.harvest_files,
                                            EncodePercent(HarvestPath(folder, name), "/")));
  if (source == "File") {
    // Only a regular file: a pipe would hold the run in its opening, and a device would go up as an
    // empty file.
    File file = TRY(OpenRegularFile(local), "failed to open");
    TypedBody body = TRY(FileBody(mode, local, file));
    request.SetHeader("content-type", std::move(body.content_type));
    if (mode == kMultipart || mode == kUrlEncoded) {
      request.body = std::move(body.content);
    } else {
      const uint64_t size = TRY(file.Stat(), "failed to getting file information").size;
      request.body = http::RequestBody::Once(std::make_unique<File>(std::move(file)), size);
    }
  } else {
    TypedBody body = TRY(MakeBody(mode, input.GetPayload()));
    request.SetHeader("Content-Type", std::move(body.content_type));
    request.body = std::move(body.content);
  }
  TRY(Send(helper, request, false));
  return NewPayload(input.GetPayload());
}

}  // namespace

Family SoracomFamily() {
  return {
      .kinds =
          {
              {"SORACOMDataPost", SoracomDataPost},
              {"SORACOMFilesUpload", SoracomFilesUpload},
          },
      .specification = SoracomFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
