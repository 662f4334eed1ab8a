/*
 * Talks to Box's REST API for the Box kinds. Requests go through BoxGet, which adds the token and
 * turns a bad status into an error, so the code above it sees only successful replies. Listings
 * follow markers from page to page until one comes back empty, with a PageTrail that bounds the
 * walk. One function gathers a folder's entries; the other descends from the root by folder names.
 */
#include "automation/components/box/box_api.h"

#include "automation/transfers/transfers.h"
#include "automation/web/component_requests.h"
#include "automation/web/pages.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::action {
namespace {

// Five entries take three requests.
constexpr int kPageSize = 2;
constexpr int kWalkPageSize = 1000;

struct BoxError {
  std::string message;

  static constexpr auto kFields = Fields(Field("message", &BoxError::message));
};

// One page of a listing.
Result<BoxSearchResult> PerformFolderSearch(const BoxSession& session, const std::string& url) {
  const http::Reply reply = TRY(BoxGet(session, url));
  Result<BoxSearchResult> page = UnmarshalBoxSearchResult(reply.body);
  if (!page) return Wrapped("failed to unmarshal", page.error());
  return page;
}

}  // namespace

Result<std::string> BoxAccessToken(Helper& helper) {
  return TRY(web::GetOAuth2Token(helper), "failed to get access token").access_token;
}

// 204 passes and 301 fails. A 404 whose body has the message "Not Found" gives "http error status
// code 404: Not Found".
Status HandleBoxError(int status, std::string_view body) {
  if (status >= http::kOk && status < http::kMultipleChoices) return {};
  const Result<BoxError> error = json::Decode<BoxError>(body);
  // The body may not be JSON, for instance from a proxy; the status is still reported, and the
  // decoding error is dropped.
  if (!error) return Errorf("http error status code {}: failed to unmarshal body", status);
  return Errorf("http error status code {}: {}", status, error->message);
}

Result<BoxSearchResult> UnmarshalBoxSearchResult(std::string_view body) {
  return TRY(json::Decode<BoxSearchResult>(body), "failed to unmarshal");
}

Result<http::Reply> BoxGet(const BoxSession& session, const std::string& url) {
  web::Request request = web::NewRequest(session.helper, "GET", url);
  request.bearer_token = session.token;
  Result<http::Reply> reply = web::Fetch(session.context, request);
  if (!reply) return Wrapped("failed to send http request", reply.error());
  // Callers can decode the body without looking at the status.
  TRY(HandleBoxError(reply->status, reply->body));
  return reply;
}

Result<std::vector<BoxEntry>> SearchFilesInBoxFolderByID(const BoxSession& session,
                                                         std::string_view folder_id,
                                                         std::string_view query) {
  // The query is part of the first URL, and later pages only append their marker to that URL, so
  // the same query applies to each page.
  const std::string first =
      fmt::format("{}/2.0/folders/{}/items?limit={}&usemarker=true&{}", web::kServices.box_api,
                  EncodePercent(folder_id), kPageSize, query);
  std::vector<BoxEntry> entries;
  std::string marker;
  // Pages this small would reach the bound of pages in a folder of a few thousand files: the bound
  // of items is the one that holds, and a marker that comes back still ends the walk.
  web::PageTrail trail("failed to search the folder", web::kMostListingItems / kPageSize);
  do {
    const std::string url = marker.empty() ? first : first + "&marker=" + marker;
    Result<BoxSearchResult> page = PerformFolderSearch(session, url);
    if (!page) return Wrapped("failed to unmarshal", page.error());
    entries.insert(entries.end(), std::make_move_iterator(page->entries.begin()),
                   std::make_move_iterator(page->entries.end()));
    marker = std::move(page->next_marker);
    // Gets the total so far, not the page's count, since the bound on items is for the whole
    // listing.
    TRY(trail.Follow(marker, entries.size()));
  } while (!marker.empty());
  return entries;
}

// An empty result means a missing folder, while a failed request is an error; callers have to tell
// the two apart.
Result<std::string> SearchPathInBox(const BoxSession& session, std::string_view path) {
  std::string folder(kBoxRoot);
  // Each element costs at least one listing. For "/a/b/" the root is searched for a, then a's
  // folder for b.
  for (const std::string& element : Split(Trim(path, "/"), "/")) {
    const std::string first =
        fmt::format("{}/2.0/folders/{}/items?limit={}&usemarker=true", web::kServices.box_api,
                    EncodePercent(folder), kWalkPageSize);
    std::string found;
    // Every page of a large folder, so that a folder further down is found too.
    std::string marker;
    // A new trail for each level, so the pages and entries of one folder don't count against the
    // next.
    web::PageTrail trail("failed to search the path");
    size_t seen = 0;
    do {
      const std::string url = marker.empty() ? first : first + "&marker=" + marker;
      const BoxSearchResult page = TRY(PerformFolderSearch(session, url));
      seen += page.entries.size();
      for (const BoxEntry& entry : page.entries) {
        // The name has to match exactly, case included. A file of the same name is passed over.
        if (entry.type == "folder" && entry.name == element) {
          found = entry.id;
          break;
        }
      }
      // A match clears the marker, which ends the loop without fetching the remaining pages.
      marker = found.empty() ? page.next_marker : "";
      TRY(trail.Follow(marker, seen));
    } while (!marker.empty());
    if (found.empty()) return std::string();
    // The folder just found is the one listed for the next element, or the result if this was the
    // last.
    folder = std::move(found);
  }
  return folder;
}

}  // namespace velmor::action
