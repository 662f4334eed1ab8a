#include "automation/components/network/http_body.h"

#include "automation/engine/contract/data_files.h"
#include "automation/web/payload_body.h"
#include "net/http/client/form_body.h"
#include "net/http/media_type.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

struct TypedBody {
  std::string content_type;
  http::RequestBody content;
};

// `name` counts unless the part has one of its own.
Status AddPart(http::FormBody& form, const Helper& helper, std::string name,
               const Properties& part) {
  name = part.GetStringDefault("name", name, ValidateRequired);
  if (name.empty()) return Error("required name in form part");

  const std::optional<std::string> patterns = part.GetString("filename");
  if (!patterns) {
    if (!part.IsExist("value")) return Error("required value in form part");
    return form.AddField(name, part.GetStringDefault("value"));
  }

  if (patterns->empty()) return Error("required filename in form part");
  const std::vector<std::string> paths = TRY(ListDataFiles(helper, *patterns, MissingFile::kFail));
  for (const std::string& path : paths) {
    TRY(form.AddFile(name, {.path = path,
                            .file_name = part.GetStringDefault("filenameOfContentDisposition"),
                            .content_type = part.GetStringDefault("contentType")}));
  }
  return {};
}

Result<TypedBody> MultipartForm(const Helper& helper, const Value& payload) {
  if (!payload.IsList() && !payload.IsObject()) return Error("invalid payload to build form data");

  http::FormBody form;
  for (size_t index = 0; index < payload.Elements().size(); ++index) {
    const Value& item = payload.At(index);
    if (!item.IsObject()) return Errorf("invalid item to build form data: {}", index);
    TRY(AddPart(form, helper, "", Properties::Of(item)));
  }
  for (const auto& [name, member] : payload.Members()) {
    TRY(member.IsObject() ? AddPart(form, helper, name, Properties::Of(member))
                          : form.AddField(name, TRY(val::CheckedString(member))));
  }
  http::RequestBody content = TRY(form.Finish(), "failed to close build form data");
  return TypedBody{form.ContentType(), std::move(content)};
}

Result<TypedBody> MakeBody(const Helper& helper, const std::string& mode, const Value& payload) {
  if (mode == "(multipart/form-data)") {
    return TRY(MultipartForm(helper, payload), "failed to build form data");
  }
  if (mode == "(application/x-www-form-urlencoded)") {
    // Made before the body's record: a failure inside its braces would leave the type undestroyed.
    std::string form = TRY(web::UrlEncodedForm(payload));
    return TypedBody{std::string(http::kUrlEncodedFormType), std::move(form)};
  }
  const std::string type =
      mode == "(default)" ? std::string(web::DefaultContentType(payload)) : mode;
  std::string content = TRY(val::CheckedBinary(payload), "invalid payload");
  return TypedBody{type, std::move(content)};
}

}  // namespace

Status SetRequestBody(web::Request& request, const Helper& helper, const std::string& mode,
                      const Value& payload) {
  if (mode.empty() || mode == "(none)") return {};
  TypedBody body = TRY(MakeBody(helper, mode, payload));
  request.SetHeader("Content-Type", std::move(body.content_type));
  request.body = std::move(body.content);
  return {};
}

}  // namespace velmor::action
