#include "tools/cast/video_site.h"

#include "base/text.h"
#include "base/uuid.h"
#include "net/http/client/client.h"
#include "net/http/media_type.h"
#include "net/query.h"
#include "net/url.h"
#include "value/json.h"

namespace velmor::cast {
namespace {

constexpr Duration kRequestTimeout = 10s;

struct Screen {
  std::string token;

  static constexpr auto kFields = Fields(Field("loungeToken", &Screen::token));
};

struct TokenReply {
  std::vector<Screen> screens;

  static constexpr auto kFields = Fields(Field("screens", &TokenReply::screens));
};

// The text that follows `"<name>","` among the events with which a session opens.
Result<std::string> FindEvent(std::string_view events, std::string_view name) {
  const Halves value = Cut(Cut(events, fmt::format(R"("{}",")", name)).after, "\"");
  if (!value.found) return Error("no session in the answer");
  return std::string(value.before);
}

class RemoteControl {
 public:
  RemoteControl(const Context& context, std::string_view site_url)
      : context_(context), site_url_(site_url) {}

  Status Pair(const std::string& screen_id) {
    const std::string body =
        TRY(Post("pairing/get_lounge_token_batch", {{"screen_ids", screen_id}}));
    const auto reply = TRY(json::Decode<TokenReply>(body));
    if (reply.screens.empty()) return Error("the screen is not known");
    token_ = reply.screens.front().token;
    return {};
  }

  Status Bind() {
    const std::string events = TRY(Command({{"device", "REMOTE_CONTROL"},
                                            {"id", Uuid::Random().ToString()},
                                            {"name", "Velmor Hub"},
                                            {"app", "castrin"},
                                            {"mdx-version", "3"},
                                            {"pairing_type", "cast"}}));
    session_.Set("SID", TRY(FindEvent(events, "c")));
    session_.Set("gsessionid", TRY(FindEvent(events, "S")));
    return {};
  }

  Status SetPlaylist(const std::string& video_id) {
    TRY(Command({{"count", "1"},
                 {"req0__sc", "setPlaylist"},
                 {"req0_videoId", video_id},
                 {"req0_listId", ""},
                 {"req0_currentIndex", "-1"},
                 {"req0_currentTime", "0"},
                 {"req0_audioOnly", "false"}}));
    return {};
  }

 private:
  Result<std::string> Command(const net::Query& form) {
    session_.Set("RID", std::to_string(command_count_++));
    return Post("bc/bind?" + session_.Encode(), form);
  }

  Result<std::string> Post(std::string_view target, const net::Query& form) const {
    http::ClientRequest request{.method = "POST",
                                .url = fmt::format("{}api/lounge/{}", site_url_, target),
                                .body = form.Encode()};
    request.headers.Set("Content-Type", http::kUrlEncodedFormType);
    request.headers.Set("Origin", kVideoSiteUrl);
    if (!token_.empty()) request.headers.Set("X-YouTube-LoungeId-Token", token_);

    http::Reply reply = TRY(client_.Fetch(context_, request));
    if (!reply.IsSuccess()) return Error(reply.StatusText());
    return std::move(reply.body);
  }

  const Context& context_;
  const std::string_view site_url_;
  const http::Client client_{
      {.proxy = http::ProxyChooser::FromEnvironment(), .timeout = kRequestTimeout}};
  std::string token_;
  net::Query session_ = {{"VER", "8"}, {"CVER", "1"}};
  int command_count_ = 0;
};

}  // namespace

Result<std::string> ParseVideoId(std::string_view argument) {
  if (!argument.starts_with(kVideoSiteUrl)) return std::string(argument);
  const net::Url url = TRY(net::Url::Parse(argument), "invalid youtube URL");
  std::string id = net::Query::ParseLeniently(url.raw_query).Get("v");
  if (id.empty()) return Error("failed to extract videoID from URL");
  return id;
}

Status PlayVideo(const Context& context, std::string_view site_url, const std::string& screen_id,
                 const std::string& video_id) {
  RemoteControl remote(context, site_url);
  TRY(remote.Pair(screen_id), "failed to get lounge token");
  TRY(remote.Bind(), "failed to bind");
  TRY(remote.SetPlaylist(video_id), "failed to set playlist");
  return {};
}

}  // namespace velmor::cast
