// The few requests of Box's REST API that the Box kinds share: folder listings by markers, the
// walk from the root along a folder path, and Box's error replies.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/component.h"
#include "net/http/client/client.h"
#include "value/record.h"

namespace velmor::action {

inline constexpr std::string_view kBoxRoot = "0";

struct BoxEntry {
  std::string type;  // "file", "folder", ...
  std::string id;
  std::string name;
  std::string modified_at;
  int64_t size = 0;

  static constexpr auto kFields = Fields(
      Field("type", &BoxEntry::type), Field("id", &BoxEntry::id), Field("name", &BoxEntry::name),
      Field("modified_at", &BoxEntry::modified_at), Field("size", &BoxEntry::size));
};

struct BoxSearchResult {
  std::vector<BoxEntry> entries;
  std::string next_marker;

  static constexpr auto kFields = Fields(Field("entries", &BoxSearchResult::entries),
                                         Field("next_marker", &BoxSearchResult::next_marker));
};

// A run's way to Box: its token, and the context that bounds every request.
struct BoxSession {
  const Helper& helper;
  const Context& context;
  std::string token;
};

// The access token of the component's "OAuth2..." properties.
Result<std::string> BoxAccessToken(Helper& helper);

// Fails for a status outside 200 to 299 with "http error status code N: <message>".
Status HandleBoxError(int status, std::string_view body);

Result<BoxSearchResult> UnmarshalBoxSearchResult(std::string_view body);

// A GET with the engine's defaults and the token; gives a success, or the failure of its status.
Result<http::Reply> BoxGet(const BoxSession& session, const std::string& url);

// Every entry of a folder, in the order of the reply, read two to a page. `query` is encoded, and
// goes with every page.
Result<std::vector<BoxEntry>> SearchFilesInBoxFolderByID(const BoxSession& session,
                                                         std::string_view folder_id,
                                                         std::string_view query);

// The ID of the folder at a "/"-separated path from the root, or "" when a folder along it is
// missing.
Result<std::string> SearchPathInBox(const BoxSession& session, std::string_view path);

}  // namespace velmor::action
