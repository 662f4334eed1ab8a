// The Drive lookups that the Drive and Sheets kinds share: searches over every result page, the
// files of one folder with their filters, folder paths from the root, and the choice of the most
// recently modified item.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/component.h"
#include "automation/google/api.h"
#include "value/record.h"

namespace velmor::action {

// Paths below the Google APIs host.
inline constexpr std::string_view kDriveApi = "/drive/v3";
inline constexpr std::string_view kDriveUpload = "/upload/drive/v3";
inline constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";

struct DriveFile {
  std::string id;
  std::string name;
  std::string mime_type;
  std::string modified_time;
  std::string size;  // Drive sends it as a text.
  std::vector<std::string> parents;

  static constexpr auto kFields = Fields(
      Field("id", &DriveFile::id), Field("name", &DriveFile::name),
      Field("mimeType", &DriveFile::mime_type), Field("modifiedTime", &DriveFile::modified_time),
      Field("size", &DriveFile::size), Field("parents", &DriveFile::parents));
};

// A run's way to Drive: a fixed token, the environment's proxy, and the run's context alone.
struct Drive {
  const Context& context;
  google::Connection connection;
};

// Gets the token of the component's "OAuth2..." properties. Fails with "failed to get access
// token: ...".
Result<Drive> PrepareDrive(Helper& helper);

// `text` for a query between single quotes, with "\" and "'" escaped.
std::string QuoteQueryValue(std::string_view text);

// A point in time as a query writes it: RFC 3339 without fractions, in its own zone.
std::string QueryTime(const Time& time);

// Gives the decoded reply of a GET.
Result<DriveFile> GetFile(const Drive& drive, std::string_view id, std::string_view fields = {});

// Every file that `query` finds, newest created first. Fails with "error while searching for
// files: " and the first line of the cause.
Result<std::vector<DriveFile>> SearchFilesInAllPages(const Drive& drive, std::string_view query);

// The files of `folder_query` with the name condition and the window of the two bounds, whose
// texts are read in `zone`.
Result<std::vector<DriveFile>> SearchFilesInFolderByID(
    const Drive& drive, std::string folder_query, std::string_view name, std::string_view after,
    std::string_view before, std::string_view condition, std::optional<Zone> zone);

// The IDs of every folder at the path from the root; none when the path does not exist.
Result<std::vector<std::string>> SearchPathInDrive(const Drive& drive, std::string_view path);

// Of `ids`, the one modified last, the first of a tie; none when no time could be read.
std::optional<std::string> LatestModified(const Drive& drive, const std::vector<std::string>& ids);

// The first line of an error's text.
std::string FirstLine(const Error& error);

}  // namespace velmor::action
