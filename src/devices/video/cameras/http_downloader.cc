/*
 * Downloads one picture over HTTP with the credentials set beforehand, and returns its bytes with
 * the time the whole exchange took.
 */
#include "base/clock.h"
#include "devices/video/cameras/providers.h"
#include "net/http/client/authentication.h"

namespace velmor::video {

void HttpDownloader::SetUserPassword(std::string user, std::string password) {
  username_ = std::move(user);
  password_ = std::move(password);
}

// Absent credentials clear both fields, so none from an earlier call remain.
void HttpDownloader::SetUserinfo(const std::optional<Credentials>& credentials) {
  SetUserPassword(credentials ? credentials->user : "", credentials ? credentials->password : "");
}

Result<Snapshot> HttpDownloader::TakeSnapshot(const Context& context) const {
  const Duration started = Clock::System().Elapsed();
  // A client of its own: its connection goes with it when the download is over.
  const http::Client client(
      {.timeout = kTimeLimit, .handshake_timeout = 5s, .reply_limit = kMaxPictureSize});
  const http::Transport transport(username_, password_, http::ClientTransport::Of(client));
  // A redirect is not followed: it comes back as a reply such as 302 and fails the check below.
  http::StreamedReply reply =
      TRY(transport.RoundTrip(context, {.url = url_, .follow_redirects = false}));
  if (!reply.IsSuccess()) return Errorf("request failed: {}", reply.StatusText());
  http::Reply whole = TRY(std::move(reply).Collect(kMaxPictureSize));
  // The time is taken after the body has been collected, so it covers the transfer too.
  return Snapshot{.create_date = Time::Now(),
                  .time_spent = Clock::System().Elapsed() - started,
                  .bytes = std::move(whole.body)};
}

}  // namespace velmor::video
