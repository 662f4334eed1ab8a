// LINE: messages of an official account, and LINE WORKS bot messages with uploads.

#include "automation/components/messaging/kinds.h"
#include "automation/web/component_requests.h"
#include "automation/web/services.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/client/form_body.h"
#include "net/query.h"
#include "net/url.h"
#include "value/json.h"

namespace velmor::action {
namespace {

// One type serves every kind of message: MakeContent fills just the fields of the kind at hand,
// and the empty ones stay out of the JSON. A text becomes {"type": "text", "text": "Hi"}.
struct LineContent {
  std::string type;
  std::string text;
  std::string package_id;
  std::string sticker_id;
  std::string original_content_url;
  std::string preview_image_url;
  int64_t duration = 0;

  static constexpr auto kFields = Fields(
      Field("type", &LineContent::type).OmitEmpty(), Field("text", &LineContent::text).OmitEmpty(),
      Field("packageId", &LineContent::package_id).OmitEmpty(),
      Field("stickerId", &LineContent::sticker_id).OmitEmpty(),
      Field("originalContentUrl", &LineContent::original_content_url).OmitEmpty(),
      Field("previewImageUrl", &LineContent::preview_image_url).OmitEmpty(),
      Field("duration", &LineContent::duration).OmitEmpty());
};

// An empty `to` is left out of the JSON, which is how LinePush addresses a broadcast.
struct LineMessage {
  std::string to;
  std::vector<LineContent> messages;

  static constexpr auto kFields = Fields(Field("to", &LineMessage::to).OmitEmpty(),
                                         Field("messages", &LineMessage::messages).OmitEmpty());
};

// The URL with its query sorted by name and escaped anew. A pair that cannot be read, with a bad
// escape or a ";", fails: leaving it out would send another address than the one given.
Result<std::string> PercentEncodeUrl(std::string_view text) {
  net::Url url = TRY(net::Url::Parse(text));
  if (url.raw_query.empty()) return url.ToString();
  // "b=2&a=1" becomes "a=1&b=2".
  url.raw_query = TRY(net::Query::Parse(url.raw_query)).Encode();
  return url.ToString();
}

// LinePush admits six types. The three branches below return for payload, text and sticker, so
// what follows them handles image, video and audio; a type added to that list without a branch
// here would be taken for a picture or video.
Result<LineContent> MakeContent(const Properties& properties, const Payload& input,
                                const std::string& type) {
  // The payload is no type of its own to the service and goes out as a text.
  if (type == "payload") {
    std::string text = TRY(input.GetStringPayload());
    if (text.empty()) return Error("no payload");
    return LineContent{.type = "text", .text = std::move(text)};
  }
  if (type == "text") {
    std::string text = TRY(properties.GetStringRequired("Text"));
    return LineContent{.type = "text", .text = std::move(text)};
  }
  if (type == "sticker") {
    std::string package_id = TRY(properties.GetStringRequired("PackageID"));
    std::string sticker_id = TRY(properties.GetStringRequired("StickerID"));
    return LineContent{.type = "sticker",
                       .package_id = std::move(package_id),
                       .sticker_id = std::move(sticker_id)};
  }

  LineContent content{.type = type};
  content.original_content_url =
      TRY(PercentEncodeUrl(TRY(properties.GetStringRequired("OriginalContentUrl"))));
  if (type == "audio") {
    content.duration = TRY(properties.GetIntRequired("Duration"));
    // A duration of 0 would also be dropped from the JSON as empty.
    if (content.duration <= 0) return Error("'Duration' must be a positive value");
  } else {
    content.preview_image_url =
        TRY(PercentEncodeUrl(TRY(properties.GetStringRequired("PreviewImageUrl"))));
  }
  return content;
}

// The reply's "message", and a line for each of its "details".
std::string LineDescription(const Value& reply) {
  const std::string* message = reply["message"].IfText();
  std::string description = message ? *message : "Unknown response error";
  const List* details = reply["details"].IfList();
  if (!details) return description;

  std::vector<std::string> lines;
  for (size_t index = 0; index < details->size(); ++index) {
    const Value& detail = (*details)[index];
    if (!detail.IsObject()) continue;
    const std::string* property = detail["property"].IfText();
    const std::string* text = detail["message"].IfText();
    // The number is the position in "details", counted from 1 with skipped entries included: if
    // the first is no object, the second is still "error 2".
    lines.push_back(
        fmt::format("error {}:'{}' {}", index + 1, property ? *property : "", text ? *text : ""));
  }
  if (lines.empty()) return description;
  return description + ":\n" + Join(lines, "\n");
}

// --- LINE WORKS ---

class LineWorksBot {
 public:
  // Keeps a reference, so the helper has to outlive the bot.
  explicit LineWorksBot(Helper& helper) : helper_(helper) {}

  // Has to succeed before anything is pushed, because the request paths are built from the ids it
  // stores.
  Status Read() {
    const Properties& properties = helper_.GetProperties();
    to_id_ = TRY(properties.GetStringRequired("ToID"));
    bot_id_ = TRY(properties.GetStringRequired("BotID"));
    // Case does not matter, and any value other than "channelid" means a user.
    to_channel_ = EqualsIgnoreCase(properties.GetStringDefault("ToIDType", "userid"), "channelid");
    return {};
  }

  Status PushMessage(const Object& content) {
    // The ids come from the properties and are escaped, so that a "/" in one cannot change the
    // path. Bot 7 and channel c1 give "/v1.0/bots/7/channels/c1/messages".
    const std::string path =
        fmt::format("/v1.0/bots/{}/{}/{}/messages", net::EscapeSegment(bot_id_),
                    to_channel_ ? "channels" : "users", net::EscapeSegment(to_id_));
    web::Request request = TRY(BotRequest(path));
    TRY(request.SetJsonBody(Object{{"content", content}}), "failed to set body");
    const http::Reply reply = TRY(Exchange(request));
    // The body matters only for a failure. If it is then no JSON object, the error is about the
    // body and does not give the status.
    if (reply.IsSuccess()) return {};
    const Value answer = TRY(DecodeObject(reply.body), "failed to unmarshal body");
    const std::string* description = answer["description"].IfText();
    return StatusError(reply.status, description ? *description : "");
  }

  // A file goes out in two steps: the upload yields an id, and the message refers to the file by
  // that id alone.
  Status PushFile(std::string_view type, const std::string& path) {
    const std::string file_id = TRY(Upload(helper_.DataCanonicalPath(path)));
    return PushMessage({{"type", type}, {"fileId", file_id}});
  }

 private:
  // Asks for the token each time it is called, which for a file is twice: for the upload address
  // and for the message.
  Result<web::Request> BotRequest(const std::string& path) {
    const web::OAuth2Token token = TRY(web::GetOAuth2Token(helper_));
    web::Request request =
        NewMessageRequest(helper_, "POST", std::string(web::kServices.line_works) + path);
    request.SetHeader("Content-Type", "application/json; charset=UTF-8");
    request.bearer_token = token.access_token;
    return request;
  }

  // Reads the whole reply. A status such as 500 is not an error here, so each caller has to check
  // it.
  static Result<http::Reply> Exchange(const web::Request& request, const Context& context) {
    http::StreamedReply streamed = TRY(web::Send(context, request), "failed to send http request");
    return TRY(std::move(streamed).Collect(), "failed to read response body");
  }
  Result<http::Reply> Exchange(const web::Request& request) {
    return Exchange(request, helper_.GetContext());
  }

  // Announces the file's base name, which yields an id and an upload address, then posts the file
  // to that address as a form and returns the id.
  Result<std::string> Upload(const std::string& path) {
    // Both results are dropped. The calls are here so that a missing or unsuitable file fails
    // before the service is asked for anything.
    TRY(OpenRegularFile(path), "failed to open");
    TRY(Stat(path), "failed to stat");

    web::Request ask =
        TRY(BotRequest(fmt::format("/v1.0/bots/{}/attachments", net::EscapeSegment(bot_id_))));
    TRY(ask.SetJsonBody(Object{{"fileName", BaseName(path)}}), "failed to set body");
    const http::Reply asked = TRY(Exchange(ask));
    if (!asked.IsSuccess()) return StatusError(asked.status);
    const Value address = TRY(DecodeObject(asked.body), "failed to unmarshal body");
    const std::string* file_id = address["fileId"].IfText();
    if (!file_id) return Error("no fileId");
    const std::string* upload_url = address["uploadUrl"].IfText();
    if (!upload_url) return Error("no uploadUrl");
    // Has to come before the upload request is built, since that request carries the bearer token
    // to an address taken from the reply.
    TRY(CheckUploadAddress(*upload_url), "invalid uploadUrl");

    http::FormBody form;
    TRY(form.AddFile("Filedata", {.path = path, .content_type = "application/octet-stream"}),
        "failed to create part");
    web::Request upload = NewMessageRequest(helper_, "POST", *upload_url);
    upload.secret_url = true;
    upload.bearer_token = ask.bearer_token;
    // The type is taken from the form because it has to name the boundary that separates the parts
    // of this very body.
    upload.SetHeader("Content-Type", form.ContentType());
    upload.body = TRY(form.Finish(), "failed to close");

    http::StreamedReply streamed =
        TRY(web::Send(helper_.GetContext(), upload), "failed to send http");
    const http::Reply reply = TRY(std::move(streamed).Collect(), "failed to read body");
    // Only the check counts, the value is dropped. A reply that is no JSON object fails the upload
    // even with a successful status.
    TRY(DecodeObject(reply.body), "failed to unmarshal");
    if (!reply.IsSuccess()) return StatusError(reply.status);
    return *file_id;
  }

  Helper& helper_;
  std::string to_id_;
  std::string bot_id_;
  bool to_channel_ = false;
};

}  // namespace

Outcome LinePush(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string type = TRY(properties.GetStringRequired(
      "MessageType", In({"payload", "text", "sticker", "image", "video", "audio"})));
  const std::string token = TRY(properties.GetStringRequired("Token"));
  const bool to_all = properties.GetBoolDefault("SendToAll", false);

  LineMessage message{.messages = {TRY(MakeContent(properties, input, type))}};
  // The recipient is required only for a push; a broadcast does not even read the property.
  if (!to_all) message.to = TRY(properties.GetStringRequired("RecipientID"));
  web::Request request = NewMessageRequest(
      helper, "POST",
      fmt::format("{}/v2/bot/message/{}", web::kServices.line, to_all ? "broadcast" : "push"));
  request.bearer_token = token;
  request.SetHeader("Content-Type", "application/json");
  TRY(request.SetJsonBody(message));

  http::StreamedReply streamed =
      TRY(web::Send(helper.GetContext(), request), "failed to send HTTP request");
  const http::Reply reply = TRY(std::move(streamed).Collect(), "failed to read response body");
  // Comes before the status check, so a successful reply must hold a JSON object too, unlike in
  // PushMessage.
  const Value answer = TRY(DecodeObject(reply.body), "failed to unmarshal JSON response");
  if (reply.IsSuccess()) return NewPayload(input.GetPayload());
  return StatusError(reply.status, LineDescription(answer));
}

// Sends up to four messages in a fixed order: text, sticker, image, file. The first failure ends
// the run, and what was sent before it stays sent. With nothing to send, it succeeds once the ids
// are read.
Outcome LineWorks(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  std::string message = properties.GetStringDefault("Message");
  const std::string package_id = properties.GetStringDefault("PackageID");
  const std::string sticker_id = properties.GetStringDefault("StickerID");
  const std::string image_file = properties.GetStringDefault("ImageFile");
  const std::string file_name = properties.GetStringDefault("Filename");
  LineWorksBot bot(helper);
  TRY(bot.Read());
  // The payload replaces "Message" even when it is empty, and then no text is sent.
  if (UsesPayload(properties)) message = TRY(input.GetStringPayload());

  if (!message.empty()) TRY(bot.PushMessage({{"type", "text"}, {"text", message}}));
  // With only one of the two ids the sticker is left out without an error.
  if (!package_id.empty() && !sticker_id.empty()) {
    TRY(bot.PushMessage(
        {{"type", "sticker"}, {"packageId", package_id}, {"stickerId", sticker_id}}));
  }
  if (!image_file.empty()) TRY(bot.PushFile("image", image_file));
  if (!file_name.empty()) TRY(bot.PushFile("file", file_name));
  return input;
}

}  // namespace velmor::action
