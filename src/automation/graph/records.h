// What Microsoft Graph answers: drive items, upload sessions, calendar events and pages of them.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::graph {

struct DriveFolder {
  uint64_t child_count = 0;

  static constexpr auto kFields = Fields(Field("childCount", &DriveFolder::child_count));
};

struct SharepointIds {
  std::string list_id;
  std::string list_item_id;
  std::string list_item_unique_id;
  std::string site_id;
  std::string site_url;
  std::string tenant_id;
  std::string web_id;

  static constexpr auto kFields = Fields(
      Field("listId", &SharepointIds::list_id), Field("listItemId", &SharepointIds::list_item_id),
      Field("listItemUniqueId", &SharepointIds::list_item_unique_id),
      Field("siteId", &SharepointIds::site_id), Field("siteUrl", &SharepointIds::site_url),
      Field("tenantId", &SharepointIds::tenant_id), Field("webId", &SharepointIds::web_id));
};

// A file or folder of a drive.
struct DriveItem {
  bool IsFolder() const { return folder.has_value(); }

  std::string name;
  std::optional<uint64_t> size;
  std::optional<DriveFolder> folder;
  Value file;  // An object for files.
  Time created_at;
  Time modified_at;
  std::string id;
  Value root;  // An object for a drive's root.
  std::optional<SharepointIds> sharepoint_ids;
  std::string web_url;
  // Where a file's content can be fetched without further credentials: a secret.
  std::optional<std::string> download_url;

  static constexpr auto kFields =
      Fields(Field("name", &DriveItem::name), Field("size", &DriveItem::size),
             Field("folder", &DriveItem::folder), Field("file", &DriveItem::file),
             Field("createdDateTime", &DriveItem::created_at),
             Field("lastModifiedDateTime", &DriveItem::modified_at), Field("id", &DriveItem::id),
             Field("root", &DriveItem::root), Field("sharepointIds", &DriveItem::sharepoint_ids),
             Field("webUrl", &DriveItem::web_url),
             Field("@microsoft.graph.downloadUrl", &DriveItem::download_url));
};

struct UploadSession {
  std::string upload_url;  // Takes the chunks without further credentials: a secret.
  Time expiration_time;
  std::vector<std::string> next_expected_ranges;

  static constexpr auto kFields =
      Fields(Field("uploadUrl", &UploadSession::upload_url),
             Field("expirationDateTime", &UploadSession::expiration_time),
             Field("nextExpectedRanges", &UploadSession::next_expected_ranges));
};

// One calendar event, with the members that components hand on, in this order.
struct GraphEvent {
  Value attendees;
  Value body;
  std::string body_preview;
  Value end;
  Value start;
  std::string id;
  bool is_all_day = false;
  bool is_cancelled = false;
  Value locations;
  std::string subject;
  std::string web_link;
  Value organizer;

  static constexpr auto kFields = Fields(
      Field("attendees", &GraphEvent::attendees), Field("body", &GraphEvent::body),
      Field("bodyPreview", &GraphEvent::body_preview), Field("end", &GraphEvent::end),
      Field("start", &GraphEvent::start), Field("id", &GraphEvent::id),
      Field("isAllDay", &GraphEvent::is_all_day), Field("isCancelled", &GraphEvent::is_cancelled),
      Field("locations", &GraphEvent::locations), Field("subject", &GraphEvent::subject),
      Field("webLink", &GraphEvent::web_link), Field("organizer", &GraphEvent::organizer));
};

// A page of a collection, and where the next one is, if there is one.
template <typename Element>
struct GraphResponse {
  Value error;
  std::vector<Element> value;
  std::string next_link;

  static constexpr auto kFields =
      Fields(Field("error", &GraphResponse::error), Field("value", &GraphResponse::value),
             Field("@odata.nextLink", &GraphResponse::next_link));
};

}  // namespace velmor::graph
