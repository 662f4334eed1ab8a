// Chatwork rooms, Twilio text messages and Teams channels through their incoming webhooks.

#include "automation/components/messaging/kinds.h"
#include "automation/web/services.h"
#include "base/file.h"
#include "base/text.h"
#include "net/http/client/form_body.h"
#include "net/http/media_type.h"
#include "net/query.h"
#include "net/url.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

// The payload's text with "UsePayload", where it may not be empty, or else the property.
Result<std::string> MessageOf(const Properties& properties, const Payload& input,
                              std::string_view property) {
  // Twilio and Teams take their message from here. Chatwork reads its own, because there an empty
  // text is allowed as long as a file goes with it.
  if (!UsesPayload(properties)) return properties.GetStringRequired(property);
  std::string text = TRY(input.GetStringPayload());
  if (text.empty()) return Error("no payload");
  return text;
}

// Collects the body whatever the status is, because Chatwork and Twilio explain a refusal in the
// body of the failed reply. The caller must therefore check IsSuccess itself. `read_failure` is
// passed as an argument and not as the format, so braces in it would be harmless.
Result<http::Reply> Exchange(const Helper& helper, const web::Request& request,
                             std::string_view read_failure) {
  http::StreamedReply streamed =
      TRY(web::Send(helper.GetContext(), request), "failed to send http request");
  return TRY(std::move(streamed).Collect(), "{}", read_failure);
}

// Errors ["a", "b"] become "a b". A reply without a list under "errors" gives an empty string, not
// a failure.
std::string ErrorList(const Value& reply) {
  std::vector<std::string> errors;
  if (const List* list = reply["errors"].IfList()) {
    for (const Value& error : *list) errors.push_back(val::StringWithEncoding(error, "utf-8"));
  }
  return Join(errors, " ");
}

// Builds one of two posts: a url-encoded form for a text alone, or a multipart form once there is
// a file. `what` ends the address and must agree with `file_name`, "messages" for an empty one and
// "files" otherwise, as Chatwork passes them. The room is escaped as one segment, so that "1/2"
// becomes "1%2F2" and cannot change the path.
Result<web::Request> ChatworkRequest(const Helper& helper, const std::string& room,
                                     std::string_view what, const std::string& text,
                                     const std::string& file_name) {
  const Properties& properties = helper.GetProperties();
  const std::string token = TRY(properties.GetStringRequired("Token"));
  web::Request request = NewMessageRequest(
      helper, "POST",
      fmt::format("{}/v2/rooms/{}/{}", web::kServices.chatwork, net::EscapeSegment(room), what));
  request.SetHeader("accept", "application/json");
  request.SetHeader("x-chatworktoken", token);

  if (file_name.empty()) {
    if (text.empty())
      return Error(R"(property "Text" and "Filename" value must not be both empty)");
    request.SetHeader("content-type", std::string(http::kUrlEncodedFormType));
    request.body = net::Query{{"body", text}, {"self_unread", "1"}}.Encode();
    return request;
  }

  const std::string path = helper.DataCanonicalPath(file_name);
  // A pipe or a device there would hold the run, or never end its upload.
  TRY(OpenRegularFile(path), "failed to open");
  http::FormBody form;
  // Beside a file the text is optional and is named "message", where the plain form above calls it
  // "body".
  if (!text.empty()) TRY(form.AddField("message", text));
  TRY(form.AddFile("file", {.path = path, .content_type = "application/octet-stream"}),
      "failed to open");
  // The header carries the boundary that separates the parts, so it has to come from the same form
  // as the body.
  request.SetHeader("content-type", form.ContentType());
  request.body = TRY(form.Finish());
  return request;
}

}  // namespace

Outcome Chatwork(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string room = TRY(properties.GetStringRequired("RoomID"));
  std::string text = properties.GetStringDefault("Text");
  const std::string file_name = properties.GetStringDefault("Filename");
  // ChatworkRequest reads the token again. Asking for it here reports a missing one before the
  // payload is read.
  TRY(properties.GetStringRequired("Token"));
  if (UsesPayload(properties)) text = TRY(input.GetStringPayload());

  const web::Request request =
      TRY(ChatworkRequest(helper, room, file_name.empty() ? "messages" : "files", text, file_name));
  const http::Reply reply = TRY(Exchange(helper, request, "failed to read body"));
  Value answer = TRY(DecodeObject(reply.body), "failed to unmarshal");
  // The body is decoded before the status is looked at, since both outcomes use it: as the output
  // on success, and as the source of ErrorList on failure. A failed reply that is not a JSON
  // object is thus reported as "failed to unmarshal", without its status.
  if (reply.IsSuccess()) return NewPayload(std::move(answer));
  if (reply.status == http::kBadRequest || reply.status == http::kForbidden) {
    return StatusError(reply.status, "wrong RoomID");
  }
  return StatusError(reply.status, ErrorList(answer));
}

Outcome TwilioSms(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string to = TRY(properties.GetStringRequired("To"));
  const std::string from = TRY(properties.GetStringRequired("From"));
  const std::string account = TRY(properties.GetStringRequired("AccountSID"));
  const std::string auth_token = TRY(properties.GetStringRequired("AuthToken"));
  const std::string message = TRY(MessageOf(properties, input, "Message"));

  web::Request request =
      NewMessageRequest(helper, "POST",
                        fmt::format("{}/2010-04-01/Accounts/{}/Messages.json",
                                    web::kServices.twilio, net::EscapeSegment(account)));
  // The account serves twice, in the path and as the user name. Preemptive login sends the
  // credentials with the first request, so the message need not be posted again after a 401.
  request.login = {.username = account, .password = auth_token, .preemptive = true};
  request.SetHeader("Content-Type", std::string(http::kUrlEncodedFormType));
  request.SetHeader("Accept", "application/json");
  // Encoding matters for phone numbers: a bare leading "+" in a form would be read as a blank.
  request.body = net::Query{{"Body", message}, {"From", from}, {"To", to}}.Encode();

  const http::Reply reply = TRY(Exchange(helper, request, "failed to read response body"));
  Value answer = TRY(DecodeObject(reply.body), "failed to unmarshal");
  if (reply.IsSuccess()) return NewPayload(std::move(answer));
  // Points into `answer`, and is null when "message" is missing or no text; the error then ends
  // after the status.
  const std::string* detail = answer["message"].IfText();
  return StatusError(reply.status, detail ? *detail : "");
}

Outcome TeamsSendMessage(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string webhook = TRY(properties.GetStringRequired("IncomingWebhookURL"));
  const std::string message = TRY(MessageOf(properties, input, "Message"));

  constexpr std::string_view kFailure = "Failed to send Microsoft Teams Send Message request";
  web::Request request = NewMessageRequest(helper, "POST", webhook);
  // The webhook's address is all that it takes to post into the channel.
  request.secret_url = true;
  request.SetHeader("User-Agent", "velmor/4");
  request.SetHeader("Content-Type", "application/json");
  TRY(request.SetJsonBody(Object{{"Text", message}}));

  // Exchange is not used here, because a bad status is reported without reading the body.
  http::StreamedReply streamed = TRY(web::Send(helper.GetContext(), request), "{}", kFailure);
  // Worded as users have long seen it, blank before the colon included.
  if (!streamed.IsSuccess()) return Errorf("{}: status code : {}", kFailure, streamed.status);
  const http::Reply reply = TRY(std::move(streamed).Collect(),
                                "Failed to read Microsoft Teams Send Message response body");
  // A success status alone does not mean that the message was posted: only the body "1" does, and
  // any other text is returned as the error. The output is the input payload, so that "1" never
  // replaces the data passing through.
  if (reply.body == "1") return NewPayload(input.GetPayload());
  return Errorf(
      "Microsoft Teams received the request, but couldn't proces it. Returned error was: {}",
      reply.body);
}

}  // namespace velmor::action
