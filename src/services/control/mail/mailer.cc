/*
 * Sends plain notification mails over SMTP with the settings in force at the time of each call. A
 * send decrypts the stored password, builds one message for all recipients and delivers it over a
 * connection of its own, with a second attempt if the server hangs up. An internal route accepts a
 * subject and body as JSON and passes them to the same send.
 */
#include "services/control/mail/mailer.h"

#include <unistd.h>

#include <limits>

#include "base/host_name.h"
#include "base/random.h"
#include "base/text.h"
#include "net/smtp/client.h"
#include "platform/installation/keys.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

// On this port TLS starts with the connection itself, before any SMTP is spoken.
constexpr int64_t kImplicitTlsPort = 465;
constexpr Duration kConnectTimeout = 10s;

struct AdminMail {
  std::string subject;
  std::string body;

  static constexpr auto kFields =
      Fields(Field("Subject", &AdminMail::subject), Field("Body", &AdminMail::body));
};

// Time, process id and a random number together keep ids apart, even for mails made in the same
// instant. A host without a name still gets a well-formed id.
std::string GenerateMessageId() {
  const std::string host = HostName();
  return fmt::format("<{}.{}.{}@{}>", Time::Now().UnixNano(), getpid(),
                     RandomNumber() % std::numeric_limits<int64_t>::max(),
                     host.empty() ? "localhost.localdomain" : host);
}

// The mechanism is chosen once the server has said what it offers, so the credentials are captured
// by value. CRAM-MD5 comes first, as it does not send the password itself. LOGIN is used only
// where PLAIN is absent: a server with both gets PLAIN, and so does one that offers none of the
// three.
smtp::Authenticator LoginAs(const smtp::Credentials& credentials) {
  return [credentials](const smtp::ServerInfo& server) -> Result<smtp::Mechanism> {
    if (server.Offers("CRAM-MD5")) return smtp::CramMd5Mechanism(credentials);
    if (server.Offers("LOGIN") && !server.Offers("PLAIN"))
      return smtp::LoginMechanism(server, credentials);
    return smtp::PlainMechanism(server, credentials);
  };
}

Status Deliver(const Context& context, const smtp::ClientOptions& server,
               const smtp::Message& message) {
  smtp::Client client = TRY(smtp::Client::Connect(context, server));
  TRY(client.Send(message));
  std::ignore = client.Quit();  // The server has taken the mail, however it takes leave.
  return {};
}

}  // namespace

Status Mailer::SendAdminMail(const Context& context, std::string subject, std::string body) const {
  // One copy serves the whole send, so host, sender and password come from the same reading of the
  // settings.
  const installation::NotificationSettings settings = settings_.Get().notification;
  if (!settings.IsSet()) return Error(kErrNoNotificationSettings);
  const std::string password =
      TRY(installation::DecryptPassword(settings.password), "decrypt password");

  smtp::Message message{
      .subject = std::move(subject), .id = GenerateMessageId(), .text = std::move(body)};
  message.from = TRY(smtp::ParseAddress(settings.sender));
  // A single address that does not parse fails the whole mail before any connection is made.
  for (const std::string& recipient : Split(settings.recipient, ",")) {
    message.to.push_back(TRY(smtp::ParseAddress(recipient)));
  }

  const smtp::ClientOptions server{.host = settings.host,
                                   .port = settings.port,
                                   .connect_timeout = kConnectTimeout,
                                   .implicit_tls = settings.port == kImplicitTlsPort,
                                   .authenticator = LoginAs({settings.username, password})};
  const Status sent = Deliver(context, server, message);
  // Only a hang-up is tried again, once and on a new connection; any other failure is returned at
  // once. Both attempts carry the same message id.
  return sent.Is(smtp::kErrHungUp) ? Deliver(context, server, message) : sent;
}

Status Mailer::SendTestNotificationMail(const Context& context) const {
  return SendAdminMail(context, "[Velmor Service Notification] Test mail from " + HostName(),
                       "Notification test mail.\n\n- Sent by Velmor Control Manager");
}

// The handler keeps a reference to `mailer`, which must outlive the router.
void AddAdminMailRoute(const http::Router& internal, const Mailer& mailer) {
  internal.Group("/adminmail")
      .Post("", [&mailer](http::Request& request) -> Result<http::Response> {
        const auto mail = TRY(DecodeBody<AdminMail>(request, kFirstValue));
        if (mail.subject.empty() || mail.body.empty()) {
          return Error(kErrParameter, "prohibited empty subject or body");
        }

        const Status sent = mailer.SendAdminMail(request.GetContext(), mail.subject, mail.body);
        if (sent) return DoneReply();
        // The cause goes to the log alone; the client gets a fixed text, even when no settings
        // exist.
        log::Error("Mail - Failed to send admin mail - {}", sent.error());
        return Error("failed to send admin mail");
      });
}

}  // namespace velmor::control
