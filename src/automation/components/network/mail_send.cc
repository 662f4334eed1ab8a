/*
 * Sends the incoming payload as one mail over SMTP and gives the same payload value back as the
 * result. MailSend settles the login first, then reads the properties, composes the message from
 * them and the payload, and leaves the connection to Deliver. The mail server is contacted only
 * after the settings are read and the addresses parsed. The login is passed along as a closure,
 * because the SMTP mechanism can be built only once the server's details are known.
 */
#include "automation/components/network/kinds.h"
#include "automation/engine/contract/data_files.h"
#include "automation/web/component_requests.h"
#include "base/html/plain_text.h"
#include "base/text.h"
#include "net/smtp/client.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

// The properties that make up the mail, as they are written.
struct MailSettings {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string from;
  std::string attachments;
  bool is_html = false;
};

// The type becomes the first word of the authorization, so known schemes are brought to one
// spelling: "bearer" gives "Bearer", an empty type gives "Bearer" too, and an unlisted type stays
// as it came.
std::string TokenType(const web::OAuth2Token& token) {
  if (token.token_type.empty()) return "Bearer";
  for (const char* known : {"Bearer", "MAC", "Basic"}) {
    if (EqualsIgnoreCase(token.token_type, known)) return known;
  }
  return token.token_type;
}

// The token is fetched here, ahead of the connection, so a failure to get one ends the action
// early. The closure keeps its own copies, since the token is a local that is gone by the time the
// closure runs.
Result<smtp::Authenticator> TokenAuthenticator(Helper& helper) {
  const Properties& properties = helper.GetProperties();
  const web::OAuth2Token token = TRY(web::GetOAuth2Token(helper));
  return [username = properties.GetStringDefault("Username"),
          authorization = TokenType(token) + " " + token.access_token,
          split = properties.GetBoolDefault("AuthSplit", false)](const smtp::ServerInfo& server) {
    return smtp::XOAuth2Mechanism(server, username, authorization, split);
  };
}

smtp::Authenticator PasswordAuthenticator(const smtp::Credentials& credentials) {
  // Without a username the result is an empty function, not an error, and the password goes
  // unused.
  if (credentials.username.empty()) return nullptr;
  return [credentials](const smtp::ServerInfo& server) -> Result<smtp::Mechanism> {
    // The server's order decides: if it offers PLAIN before LOGIN, PLAIN is taken, as the loop
    // ends at the first match.
    for (const std::string& offered : server.mechanisms) {
      if (offered == "LOGIN") return smtp::LoginMechanism(server, credentials);
      if (offered == "PLAIN") return smtp::PlainMechanism(server, credentials);
    }
    return Error("smtp server doesn't support both PLAIN type AUTH and LOGIN TYPE AUTH");
  };
}

Result<smtp::Authenticator> ChooseAuthenticator(Helper& helper) {
  const Properties& properties = helper.GetProperties();
  if (EqualsIgnoreCase(properties.GetStringDefault("AuthType"), "oauth2")) {
    return TokenAuthenticator(helper);
  }
  // Only the presence of Host matters here; MailSend reads its value later.
  TRY(properties.GetStringRequired("Host"));
  return PasswordAuthenticator(
      {properties.GetStringDefault("Username"), properties.GetStringDefault("Password")});
}

Result<MailSettings> ReadSettings(const Properties& properties) {
  MailSettings settings;
  settings.to = TRY(properties.GetStringRequired("To"));
  settings.cc = properties.GetStringDefault("Cc");
  settings.bcc = properties.GetStringDefault("Bcc");
  settings.subject = TRY(properties.GetStringRequired("Subject"));
  settings.from = TRY(properties.GetStringRequired("From"));
  settings.attachments = properties.GetStringDefault("Attachments");
  settings.is_html = properties.GetBoolDefault("IsHTML", false);
  return settings;
}

Result<std::vector<smtp::Address>> ParseRecipients(const std::string& list, std::string_view name) {
  if (list.empty()) return std::vector<smtp::Address>();
  return TRY(smtp::ParseAddressList(list), "failed to parse {} property", name);
}

Result<smtp::Message> Compose(const MailSettings& settings, const Value& body) {
  std::string text = TRY(val::CheckedBinary(body), "invalid mail body");
  smtp::Message message{.subject = settings.subject, .text = std::move(text)};
  message.to = TRY(ParseRecipients(settings.to, "To"));
  // ParseRecipients turns an empty text into an empty list without an error, so To needs this
  // check of its own. Cc and Bcc may stay empty.
  if (message.to.empty()) return Error("invalid To property");
  message.cc = TRY(ParseRecipients(settings.cc, "Cc"));
  message.bcc = TRY(ParseRecipients(settings.bcc, "Bcc"));
  message.from = TRY(smtp::ParseAddress(settings.from), "failed to parse From property");

  if (settings.is_html) {
    // The body has to move first: the plain text is derived from the HTML and then refills the
    // field that was moved from.
    message.html = std::move(message.text);
    message.text = html::ToPlainText(*message.html);
  }
  return message;
}

Status Deliver(const Helper& helper, const smtp::ClientOptions& server, smtp::Message message,
               std::string_view attachments) {
  // Listing the files before connecting means that a failure here opens no session.
  if (!attachments.empty()) {
    message.attachments = TRY(ListDataFiles(helper, attachments, MissingFile::kSkip));
  }
  smtp::Client client = TRY(smtp::Client::Connect(helper.GetContext(), server));
  TRY(client.Send(message));
  return client.Quit();
}

}  // namespace

Outcome MailSend(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  smtp::ClientOptions server;
  server.authenticator = TRY(ChooseAuthenticator(helper));
  const MailSettings settings = TRY(ReadSettings(properties));
  server.host = TRY(properties.GetStringRequired("Host"));
  server.port = TRY(properties.GetIntRequired("Port"));

  smtp::Message message = TRY(Compose(settings, input.GetPayload()));
  TRY(Deliver(helper, server, std::move(message), settings.attachments), "failed to send mail");
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action
