// Slack's Web API: a message to a channel, and files by its external upload.

#include "automation/components/messaging/kinds.h"
#include "automation/engine/contract/data_files.h"
#include "automation/web/pages.h"
#include "automation/web/services.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/client/form_body.h"
#include "net/http/media_type.h"
#include "net/query.h"
#include "value/json.h"

namespace velmor::action {
namespace {

// Entries asked for per page, kept as text because it is sent as a form value.
constexpr std::string_view kPageSize = "200";

struct Cursor {
  // Empty on the last page, which is how Advance knows to stop.
  std::string next_cursor;

  static constexpr auto kFields = Fields(Field("next_cursor", &Cursor::next_cursor));
};

// A channel, a direct conversation or a user.
struct Entry {
  std::string id;
  std::string name;
  std::string user;  // The other side of a direct conversation.

  static constexpr auto kFields =
      Fields(Field("id", &Entry::id), Field("name", &Entry::name), Field("user", &Entry::user));
};

// A page of conversations.list or users.list.
struct ListReply {
  // Starts false, so that a reply has to say it succeeded before ListPage accepts it.
  bool ok = false;
  std::string error;
  // The reply of conversations.list is read from `channels`, that of users.list from `members`.
  std::vector<Entry> channels;
  std::vector<Entry> members;
  Cursor response_metadata;

  static constexpr auto kFields =
      Fields(Field("ok", &ListReply::ok), Field("error", &ListReply::error),
             Field("channels", &ListReply::channels), Field("members", &ListReply::members),
             Field("response_metadata", &ListReply::response_metadata));
};

// Borrows the helper, so a session must not outlive the run that made it.
struct Session {
  Helper& helper;
  std::string token;
};

// The service address and the method are joined with nothing between them, so the address has to
// end in a slash.
web::Request MethodRequest(const Session& session, std::string_view method) {
  return NewMessageRequest(session.helper, "POST",
                           fmt::format("{}{}", web::kServices.slack, method));
}

// Adds no token: the caller puts it into the form. SlackPostMessage and UploadTo send it as a
// bearer token instead.
web::Request FormRequest(const Session& session, std::string_view method, const net::Query& form) {
  web::Request request = MethodRequest(session, method);
  request.SetHeader("Content-Type", std::string(http::kUrlEncodedFormType));
  request.body = form.Encode();
  return request;
}

// One page of a list method; `what` names it in errors, as "ConversationsList".
Result<ListReply> ListPage(const Session& session, std::string_view method, std::string_view what,
                           net::Query form, const std::string& cursor) {
  // `form` is this call's own copy. FindChannelId passes the same form for each page, and the
  // token, limit and cursor set here do not pile up in it. The first page is asked for without a
  // cursor.
  form.Set("token", session.token);
  form.Set("limit", std::string(kPageSize));
  if (!cursor.empty()) form.Set("cursor", cursor);

  const Context& context = session.helper.GetContext();
  http::StreamedReply streamed = TRY(web::Send(context, FormRequest(session, method, form)),
                                     "failed to send http request to do {}", what);
  // Read failures of users.list are returned as they are, while those of conversations.list name
  // the method.
  const bool read_fails_plainly = what == "UsersList";
  Result<http::Reply> collected = std::move(streamed).Collect();
  if (!collected) {
    if (read_fails_plainly) return collected.error();
    return collected.error().Wrap("failed to read response body to do {}", what);
  }
  const ListReply page =
      TRY(json::Decode<ListReply>(collected->body), "failed to unmarshal to do {}", what);
  // Checked after decoding, so a failed status is reported as such only if its body decodes: a 429
  // with a JSON body gives "http error status code: 429", one with an HTML page "failed to
  // unmarshal".
  if (!collected->IsSuccess()) return StatusError(collected->status);
  if (!page.ok) return Errorf("response is not Ok: {}", page.error);
  return page;
}

// Moves `cursor` to the next page, if there is one. A cursor that names a page already read, or
// pages without end, fail the lookup: they would keep the run asking for good.
Result<bool> Advance(web::PageTrail& trail, std::string& cursor, const ListReply& page) {
  // `cursor` changes only when there is a next page. The caller's loop ends on false, and a
  // failure from the trail ends the whole lookup.
  const std::string& next = page.response_metadata.next_cursor;
  TRY(trail.Follow(next, 0));
  if (next.empty()) return false;
  cursor = next;
  return true;
}

// Takes the name without its "@" and compares it exactly with each member's `name`. Pages are read
// one at a time and the first match ends the search, so later pages are not requested. The cursor
// starts empty, which asks for the first page.
Result<std::string> FindUserId(const Session& session, std::string_view name) {
  web::PageTrail trail("failed to page through UsersList");
  for (std::string cursor;;) {
    const ListReply page = TRY(ListPage(session, "users.list", "UsersList", {}, cursor));
    for (const Entry& member : page.members) {
      if (member.name == name) return member.id;
    }
    if (!TRY(Advance(trail, cursor, page))) break;
  }
  return Errorf("user not found: @{}", name);
}

// "#name" is a channel, "@name" the direct conversation with that user, and anything else an id.
Result<std::string> FindChannelId(const Session& session, const std::string& channel) {
  // "#general" leaves "general" in `rest`, to be matched with channel names. "@ann" first becomes
  // a user id, say U1, and then the direct conversation whose `user` is U1 gives the result. An id
  // such as C1 has neither prefix and is returned without any request. `channel` itself stays
  // whole for the error below.
  std::string_view rest = channel;
  std::string user_id;
  if (ConsumePrefix(rest, "@")) {
    user_id = TRY(FindUserId(session, rest));
  } else if (!ConsumePrefix(rest, "#")) {
    return channel;
  }

  // From here on an empty `user_id` means that a channel is sought. It decides both the types
  // asked for and, in the loop, the field compared, and the two must agree: direct conversations
  // are matched by user and not by name.
  const net::Query form{{"exclude_archived", "true"},
                        {"types", user_id.empty() ? "public_channel,private_channel" : "im"}};
  web::PageTrail trail("failed to page through ConversationsList");
  for (std::string cursor;;) {
    const ListReply page =
        TRY(ListPage(session, "conversations.list", "ConversationsList", form, cursor));
    for (const Entry& found : page.channels) {
      if (user_id.empty() ? found.name == rest : found.user == user_id) return found.id;
    }
    if (!TRY(Advance(trail, cursor, page))) break;
  }
  return Errorf("channel not found: {}", channel);
}

// Calls one of the upload's methods, and gives its reply, which must have "ok" true. `what` tells
// errors which, as "to do completeUploadExternal".
Result<Value> CallUploadMethod(const Session& session, std::string_view method,
                               const net::Query& form, std::string_view what) {
  http::StreamedReply streamed =
      TRY(web::Send(session.helper.GetContext(), FormRequest(session, method, form)),
          "failed to send http request {}", what);
  const http::Reply reply =
      TRY(std::move(streamed).Collect(), "failed to read response body {}", what);
  Value answer = TRY(DecodeObject(reply.body), "failed to unmarshal {}", what);
  if (!reply.IsSuccess()) return StatusError(reply.status);
  // Only a JSON true passes. A missing "ok", or the text "true", is an invalid response as well,
  // with an empty reason if "error" is no text.
  if (answer["ok"] != Value(true)) {
    const std::string* error = answer["error"].IfText();
    return Errorf("invalid response {}: {}", what, error ? *error : "");
  }
  return answer;
}

// Where one file goes, and the id by which CompleteUpload later refers to it.
struct UploadAddress {
  std::string url;
  std::string file_id;
};

// First of the upload's three steps: announce the file, send it with UploadTo, then finish with
// CompleteUpload. Only the base name is sent, so local folders stay out of the request. The length
// is the size in bytes at this moment, so the file should not change before it has been sent.
Result<UploadAddress> GetUploadUrl(const Session& session, const std::string& path) {
  const FileInfo info = TRY(Stat(path), "failed to get file size");
  const net::Query form{{"filename", BaseName(path)},
                        {"length", std::to_string(info.size)},
                        {"token", session.token}};
  constexpr std::string_view kWhat = "to get getUploadURLExternal";
  const Value answer = TRY(CallUploadMethod(session, "files.getUploadURLExternal", form, kWhat));
  const std::string* url = answer["upload_url"].IfText();
  const std::string* file_id = answer["file_id"].IfText();
  if (!url || !file_id) return Errorf("invalid response {}", kWhat);
  // Has to come before UploadTo, which sends the token and the content to this address.
  TRY(CheckUploadAddress(*url), "invalid response {}", kWhat);
  return UploadAddress{*url, *file_id};
}

Status UploadTo(const Session& session, const UploadAddress& address, const std::string& path) {
  http::FormBody form;
  TRY(form.AddFile("file", {.path = path, .content_type = "application/octet-stream"}));
  web::Request request = NewMessageRequest(session.helper, "POST", address.url);
  request.secret_url = true;
  request.bearer_token = session.token;
  // Taken from the same form as the body, whose parts are divided by the boundary named in this
  // header.
  request.SetHeader("Content-Type", form.ContentType());
  request.body = TRY(form.Finish());

  http::StreamedReply streamed =
      TRY(web::Send(session.helper.GetContext(), request), "failed to send http request");
  if (!streamed.IsSuccess()) return StatusError(streamed.status);
  // The body's content is not used; reading it to the end shows that the reply arrived whole.
  TRY(std::move(streamed).Collect(), "failed to read body");
  return {};
}

// One call finishes all the files together. With ids F1 and F2 and the title "Log", the `files`
// field holds two objects, each with its own id and the same title, while the comment is sent once
// for the whole set. Empty settings are left out of the form, not sent as empty values.
Result<Value> CompleteUpload(const Session& session, const std::vector<std::string>& file_ids,
                             const std::string& channel_id) {
  if (file_ids.empty()) return Error("no fileIDs");
  const Properties& properties = session.helper.GetProperties();
  const std::string title = properties.GetStringDefault("Title");
  const std::string comment = properties.GetStringDefault("Comment");

  List files;
  for (const std::string& id : file_ids) {
    Object file{{"id", id}};
    if (!title.empty()) file["title"] = title;
    files.emplace_back(std::move(file));
  }
  net::Query form{{"files", TRY(json::Encode(files), "faile to make json")},
                  {"token", session.token}};
  if (!channel_id.empty()) form.Set("channel_id", channel_id);
  if (!comment.empty()) form.Set("initial_comment", comment);

  return CallUploadMethod(session, "files.completeUploadExternal", form,
                          "to do completeUploadExternal");
}

}  // namespace

Outcome SlackPostMessage(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  // Sent to Slack as it stands: the "#" and "@" lookup of FindChannelId serves file uploads only.
  const std::string channel = TRY(properties.GetStringRequired("Channel"));
  const std::string token = TRY(properties.GetStringRequired("Token"));
  std::string text;
  if (UsesPayload(properties)) {
    text = TRY(input.GetStringPayload());
    if (text.empty()) return Error("no payload");
  } else {
    text = TRY(properties.GetStringRequired("Text"));
  }

  web::Request request = MethodRequest({helper, token}, "chat.postMessage");
  request.SetHeader("Content-Type", "application/json; charset=utf-8");
  request.bearer_token = token;
  TRY(request.SetJsonBody(Object{{"channel", channel}, {"text", text}}), "failed to set body");

  http::StreamedReply streamed =
      TRY(web::Send(helper.GetContext(), request), "failed to send http request");
  if (!streamed.IsSuccess()) return StatusError(streamed.status);
  const http::Reply reply = TRY(std::move(streamed).Collect(), "failed to read body");
  Value answer = TRY(DecodeObject(reply.body), "failed to unmarshal");
  // Slack also answers refused calls with status 200, so `ok` decides whether the message was
  // posted.
  if (answer["ok"] == Value(true)) return NewPayload(std::move(answer));
  if (const std::string* error = answer["error"].IfText()) {
    return Errorf("Slack API response is not ok: {}", *error);
  }
  return Error("Slack API response is not ok");
}

Outcome SlackFilesUpload(Helper& helper, Payload& /*input*/) {
  const Properties& properties = helper.GetProperties();
  const std::string patterns = TRY(properties.GetStringRequired("Filename"));
  const std::string channel = properties.GetStringDefault("Channel");
  const Session session{helper, TRY(properties.GetStringRequired("Token"))};

  // Looked up before any file is sent, so that an unknown channel fails the run with nothing
  // uploaded. Without a channel there is no lookup, and CompleteUpload leaves the field out.
  const std::string channel_id = channel.empty() ? "" : TRY(FindChannelId(session, channel));
  // Names without a file are passed over here; it is an error only if no file at all is left.
  const std::vector<std::string> paths = TRY(ListDataFiles(helper, patterns, MissingFile::kSkip));
  if (paths.empty()) return Errorf("files not found: {}", Quote(patterns));

  std::vector<std::string> file_ids;
  for (const std::string& path : paths) {
    // Called for its check alone: a pipe or a device has no fixed size to announce and might never
    // end.
    TRY(OpenRegularFile(path), "failed to open");
    const UploadAddress address = TRY(GetUploadUrl(session, path));
    TRY(UploadTo(session, address, path));
    // Collected only after the file has been sent. If the second of three files fails, the
    // function returns before CompleteUpload, so the first is not shared either.
    file_ids.push_back(address.file_id);
  }
  return NewPayload(TRY(CompleteUpload(session, file_ids, channel_id)));
}

}  // namespace velmor::action
