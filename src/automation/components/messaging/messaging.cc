/*
 * Ties each messaging kind's name to its handler and holds the helpers that the handlers share. A
 * handler asks UsesPayload where its message comes from and builds its post with
 * NewMessageRequest. It then reads the answer with DecodeObject and reports a bad status through
 * StatusError.
 */
#include "automation/components/messaging/messaging.h"

#include "automation/components/messaging/kinds.h"
#include "automation/web/component_requests.h"
#include "base/embedded.h"
#include "net/url.h"
#include "value/json.h"

namespace velmor {
EmbeddedFiles MessagingFiles();
}

namespace velmor::action {

// Anything but exactly "UsePayload", a missing property included, means that the message comes
// from a property.
bool UsesPayload(const Properties& properties) {
  return properties.GetStringDefault("MessageInputMode") == "UsePayload";
}

web::Request NewMessageRequest(const Helper& helper, std::string method, std::string url) {
  web::Request request = web::NewRequest(helper, std::move(method), std::move(url));
  request.timeout = helper.GetProperties().GetDurationDefault("Timeout", 60000);
  // A redirect may neither take a message or its token to another server or to plain HTTP, nor
  // turn the post into a GET whose answer would count as the message sent.
  request.redirects = http::RedirectPolicy::kSameHostSecure;
  return request;
}

// Slack names this address in a reply, and the file and token are then sent to it, so plain HTTP
// is refused.
Status CheckUploadAddress(std::string_view url) {
  const net::Url address = TRY(net::Url::Parse(url));
  if (address.scheme != "https") return Error("the upload address is not HTTPS");
  return {};
}

// Whole numbers are kept as integers, since a double would lose digits of an id above 2^53.
Result<Value> DecodeObject(std::string_view body) {
  Value reply = TRY(json::Parse(body, {.integers = true}));
  if (!reply.IsObject()) return Errorf("a JSON object was expected, not {}", reply.TypeName());
  return reply;
}

Error StatusError(int status) { return Errorf("http error status code: {}", status); }

Error StatusError(int status, std::string_view detail) {
  return Errorf("http error status code: {}: {}", status, detail);
}

Family MessagingFamily() {
  // The first embedded file is the specification, so MessagingFiles must give at least one.
  return {
      .kinds =
          {
              {"SlackPostMessage", SlackPostMessage, {"Token"}},
              {"SlackFilesUpload2", SlackFilesUpload, {"Token"}},
              {"LINEPush", LinePush, {"Token"}},
              {"LINEWORKS2",
               LineWorks,
               {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
              {"Chatwork", Chatwork, {"Token"}},
              {"TwilioSMS", TwilioSms, {"AuthToken"}},
              {"MSTeamsSendMessage", TeamsSendMessage, {}},
          },
      .specification = MessagingFiles().front().content,
  };
}

}  // namespace velmor::action
