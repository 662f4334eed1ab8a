// Files between the hub and OneDrive or SharePoint drives, signed in by client credentials.

#include <optional>

#include "automation/components/microsoft/kinds.h"
#include "automation/engine/contract/data_files.h"
#include "automation/graph/client.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

// Passed to SettingsError and RunError as the kind that failed.
constexpr std::string_view kOneDriveDownload = "MicrosoftOneDriveDownloadClientCredentials";
constexpr std::string_view kSharePointDownload = "MicrosoftSharePointDownloadClientCredentials";
constexpr std::string_view kOneDriveUpload = "MicrosoftOneDriveUploadClientCredentials";
constexpr std::string_view kSharePointUpload = "MicrosoftSharePointUploadClientCredentials";

// Used for downloads and uploads alike. The comparison is exact, so "Replace" is refused.
bool IsConflictOption(std::string_view option) {
  return option == "replace" || option == "fail" || option == "rename" || option == "skip";
}

// Where the files are, and how long a run may take.
struct DriveSettings {
  // Set only in site mode. `drive_id` is then empty here, and Open looks up the drive that belongs
  // to the site.
  std::optional<std::string> site_id;
  std::string drive_id;
  std::string tenant_id;
  Duration timeout{};
};

// Reads either the site or the drive, never both, and fails if the one needed is blank. Zero
// seconds is allowed and means no time limit, while a negative number is refused. The tenant is
// left to ReadTenant.
Result<DriveSettings> ReadDrive(const Properties& properties, bool site_mode) {
  DriveSettings drive;
  const int64_t seconds = properties.GetIntDefault("TimeoutSeconds", 60);
  if (seconds < 0) return Error("TimeoutSeconds must be an integer >= 0");
  drive.timeout = std::chrono::seconds(seconds);
  if (site_mode) {
    // The assignment fills the optional even with an empty string, so it may be dereferenced in
    // the check that follows.
    drive.site_id = Trimmed(properties, "SharepointSiteId");
    if (drive.site_id->empty()) return Error("invalid SharepointSiteId, must be supplied");
  } else {
    drive.drive_id = Trimmed(properties, "DriveId");
    if (drive.drive_id.empty()) return Error("DriveId must be supplied");
  }
  return drive;
}

// Kept apart from ReadDrive because ReadDownload and ReadUpload call it last: a missing tenant is
// reported only when the other settings are valid.
Status ReadTenant(DriveSettings& drive, const Properties& properties) {
  drive.tenant_id = Trimmed(properties, "TenantId");
  if (drive.tenant_id.empty()) return Error("TenantId must be present");
  return {};
}

// The drive's id, looked up for a site, and a client of the run's time limit.
struct Session {
  // The time limit starts here, not when Open is called. A timeout of 0 gives a context that can
  // be cancelled but has no deadline.
  Session(Helper& helper, const DriveSettings& settings)
      : context(settings.timeout > 0s ? helper.GetContext().WithTimeout(settings.timeout)
                                      : helper.GetContext().WithCancel()) {}

  // Declared before the client that is given it. Members are destroyed in reverse order, so the
  // client goes first.
  CancelableContext context;
  std::optional<graph::Client> client;
  std::string drive_id;
};

// Must succeed before `client` or `drive_id` is used: until then the client is an empty optional.
// The order within matters too, since the client needs the token and the lookup of a site's drive
// needs the client.
Status Open(Session& session, Helper& helper, const DriveSettings& settings) {
  const std::string token =
      TRY(graph::GetToken(helper, settings.tenant_id), "failed to get access token");
  session.client.emplace(helper, session.context, token);
  session.drive_id = settings.drive_id;
  if (settings.site_id) {
    session.drive_id = TRY(session.client->SharepointDriveId(*settings.site_id),
                           "failed to get Sharepoint Drive Id");
  }
  return {};
}

// --- Downloads ---

struct DownloadSettings {
  DriveSettings drive;
  std::string destination;
  // The folders below the hub's data folder, outermost first; Target joins them with the file's
  // name.
  std::vector<std::string> download_to;
  std::string conflict_option;
  std::optional<std::string> path_on_server;
  std::optional<Pattern> name_on_server;
  std::optional<Time> modified_before;
  std::optional<Time> modified_after;
};

// A bound as RFC 3339, as a date (midnight UTC), or as a time of today in the hub's zone.
std::optional<Time> ParseBound(std::string_view text) {
  // The forms are tried from the fullest to the shortest. "08:30:00" fails the first two and
  // becomes half past eight today. Text that fits none gives an empty result, which ReadDownload
  // turns into an error naming the property.
  if (const Result<Time> time = ParseRfc3339(text)) return *time;
  if (const Result<Time> date = ParseTime(kLayoutDate, text)) return *date;
  return TodayAt("15:04:05", text);
}

Result<DownloadSettings> ReadDownload(const Properties& properties, bool site_mode) {
  DownloadSettings settings;
  settings.drive = TRY(ReadDrive(properties, site_mode));
  properties.GetBoolDefault("DownloadMostRecentFile", false);
  settings.conflict_option = Trimmed(properties, "ConflictOption", "fail");
  if (!IsConflictOption(settings.conflict_option)) {
    return Errorf("invalid {}", settings.conflict_option);
  }
  const std::string path = Trimmed(properties, "FilePathOnServer");
  if (!path.empty()) settings.path_on_server = path;
  settings.destination = Trimmed(properties, "FileDestination", "VelmorFolder");
  if (settings.destination != "Payload" && settings.destination != "VelmorFolder") {
    return Error("invalid FileDestination");
  }
  // Both kinds of slash separate folders and empty parts are dropped, so "\in//daily\" gives "in"
  // and "daily", and a leading slash does not make the path absolute.
  for (const std::string& folder :
       Split(ReplaceAll(Trimmed(properties, "DownloadTo"), "\\", "/"), "/")) {
    if (!folder.empty()) settings.download_to.push_back(folder);
  }
  const std::string condition = Trimmed(properties, "FilenameCondition", "ExactMatch");
  if (!IsNameCondition(condition)) return Error("invalid FilenameCondition");

  const std::string name = Trimmed(properties, "FileNameOnServer");
  if (name.empty() && path.empty()) {
    return Error(
        "FileNameOnServer and FilePathOnServer cannot both be empty. At least one must be defined");
  }
  // The root is kept as no path at all. This comes after the check that a name or a path was
  // given, so "/" alone is accepted and leaves both optionals empty.
  if (path == "/") settings.path_on_server.reset();
  if (!name.empty()) {
    settings.name_on_server = TRY(NameCondition(name, condition),
                                  "failed to make regex out of filename. Did you accidentally "
                                  "include some invalid characters?");
  }

  if (properties.GetBoolDefault("ModifiedToday", false)) {
    // Today's start becomes the lower bound and its end the upper one. With this switch on,
    // ModifiedBefore and ModifiedAfter are not even read, so bad text in them does no harm.
    std::tie(settings.modified_after, settings.modified_before) = Today();
  } else {
    if (const std::string before = Trimmed(properties, "ModifiedBefore"); !before.empty()) {
      settings.modified_before = ParseBound(before);
      if (!settings.modified_before) {
        return Error(
            "failed to parse ModifiedBefore, ensure either RFC3339, yyyy-MM-dd, or hh:mm:dd  "
            "formats");
      }
    }
    if (const std::string after = Trimmed(properties, "ModifiedAfter"); !after.empty()) {
      settings.modified_after = ParseBound(after);
      if (!settings.modified_after) {
        return Error(
            "failed to parse ModifiedAfter, ensure either RFC3339 or yyyy-MM-dd, or hh:mm:dd "
            "formats");
      }
    }
  }
  TRY(graph::ValidateModifiedTimeParams(settings.modified_before, settings.modified_after),
      "invalid time settings");
  TRY(ReadTenant(settings.drive, properties));
  return settings;
}

// A name from the drive becomes part of a local path only when it names a file in one folder.
Status CheckFileName(const std::string& name) {
  // The zero byte is passed with its length, because a plain "\0" literal would turn into an empty
  // view. It is refused since a path handed to the system as a C string would end there and name
  // another file.
  if (name.empty() || name == "." || name == ".." || Contains(name, '/') ||
      Contains(name, std::string_view("\0", 1))) {
    return Errorf("invalid file name {}", Quote(name));
  }
  return {};
}

// Gives folder and payload downloads the same four variables. All are set even when empty, so
// whatever reads the output finds them in each case.
Payload FilesPayload(Blob content, List names, List sizes, List skipped, List overwritten) {
  Payload output = NewPayload(std::move(content));
  output.variables.Set("Filenames", std::move(names));
  output.variables.Set("FileSizes", std::move(sizes));
  output.variables.Set("FilesSkipped", std::move(skipped));
  output.variables.Set("FilesOverwritten", std::move(overwritten));
  return output;
}

// Both passes of DownloadToFolder build the path here, so the file checked is the file written.
std::string Target(const Helper& helper, const DownloadSettings& settings,
                   const std::string& name) {
  std::string path;
  for (const std::string& folder : settings.download_to) path = JoinPath(path, folder);
  return helper.DataCanonicalPath(JoinPath(path, name));
}

// Worded as users know these failures, with two blanks before the cause.
Error Prefixed(const Error& cause, std::string_view text) {
  return cause.WithText(fmt::format("{}:  {}", text, cause.Text()));
}

// The content goes into the file as it comes, so that a file larger than memory should hold
// downloads too; the file is put in place only once the whole of it is there.
Result<int64_t> DownloadToFile(graph::Client& client, const std::string& target,
                               const std::string& url) {
  http::StreamedReply reply =
      TRY(client.OpenDownload(url, http::kStreamedReplyLimit), "failed to download file");
  // Begun only after the download has opened, so a refused request does not start a replacement.
  // Each return before Commit leaves an existing target as it was.
  Result<FileReplacement> file = FileReplacement::Begin(target, kDataFileMode);
  if (!file) return Prefixed(file.error(), "failed to create file");
  Result<uint64_t> copied = Copy(*file, *reply.body);
  if (!copied) return Prefixed(copied.error(), "failed to copy byte stream");
  if (Status committed = file->Commit(); !committed) {
    return Prefixed(committed.error(), "failed to copy byte stream");
  }
  // The number of bytes copied, not the size that the drive listed.
  return static_cast<int64_t>(*copied);
}

Outcome DownloadToFolder(Helper& helper, const DownloadSettings& settings, graph::Client& client,
                         const std::vector<graph::DriveItem>& items) {
  const RunLog& log = helper.Log();
  const auto exists_error = [](const std::string& target) {
    return Errorf(
        "cannot download file ({}), it already exists on this Hub and ConflictOption is fail. No "
        "files have been downloaded",
        target);
  };
  // True for "fail" and also for "rename": in a download, neither may touch a file that is already
  // there.
  const bool keeps_existing =
      settings.conflict_option != "skip" && settings.conflict_option != "replace";
  if (keeps_existing) {
    // Looks at all targets before the first download. Without this pass, a conflict on the third
    // of three files would show only after two had been written. "skip" and "replace" settle each
    // conflict as it comes and need no such pass.
    for (const graph::DriveItem& item : items) {
      if (!item.download_url || item.download_url->empty()) continue;
      TRY(CheckFileName(item.name));
      const std::string target = Target(helper, settings, item.name);
      if (Stat(target)) return exists_error(target);
    }
  }

  List written, sizes, skipped, overwritten;
  for (size_t index = 0; index < items.size(); ++index) {
    const graph::DriveItem& item = items[index];
    if (!item.download_url || item.download_url->empty()) {
      log.Info("File by name of {} had no download URL, skipping...", item.name);
      continue;
    }
    TRY(CheckFileName(item.name));
    const std::string target = Target(helper, settings, item.name);
    log.Debug("checking if {} exists on disk...", target);
    // Checked again for each file, even after the first pass, because a file may have appeared
    // while earlier ones were downloading.
    if (Stat(target)) {
      if (settings.conflict_option == "skip") {
        log.Info("file ({}) already exists, but ConflictOption is skip. Skipping.", target);
        skipped.emplace_back(target);
        continue;
      }
      if (settings.conflict_option != "replace") return exists_error(target);
      log.Info("file ({}) already exists, but ConflictOption is replace. Will overwrite.", target);
      // A replaced file is listed twice: here, and in `written` once its download is done. With a
      // new file a and an existing file b, Filenames holds a and b, and FilesOverwritten only b. A
      // skipped file is listed only in `skipped`.
      overwritten.emplace_back(target);
    } else {
      log.Debug("file does not exist, will download to disk...");
    }
    // Done only once a file is about to be written, so a run that skips them all creates no
    // folders.
    if (Status made = MakeFolders(FolderName(target), kDataFolderMode); !made) {
      return Prefixed(made.error(),
                      fmt::format("failed to create containing directories for file {}", target));
    }
    // Counts positions in the listing, skipped items included: if the first of three is skipped,
    // the next is logged as 2/3.
    log.Info("downloading {}/{} files. Currently {}", index + 1, items.size(), item.name);
    const int64_t size = TRY(DownloadToFile(client, target, *item.download_url),
                             "failed to download file #{}", index + 1);
    // Added together with its size, so entry n of FileSizes belongs to entry n of Filenames.
    written.emplace_back(target);
    sizes.emplace_back(size);
  }
  return FilesPayload(Blob(), std::move(written), std::move(sizes), std::move(skipped),
                      std::move(overwritten));
}

// Posts one payload for each file as soon as it is downloaded. If a later file fails, those
// already posted stay posted. Each content is held in memory whole, unlike in DownloadToFile. The
// name is output as the drive gives it and not made into a local path, so CheckFileName is not
// needed.
Outcome DownloadToPayloads(Helper& helper, graph::Client& client,
                           const std::vector<graph::DriveItem>& items, Payload& input) {
  for (size_t index = 0; index < items.size(); ++index) {
    const graph::DriveItem& item = items[index];
    if (!item.download_url || item.download_url->empty()) {
      helper.Log().Info("File by name of {} had no download URL, skipping...", item.name);
      continue;
    }
    helper.Log().Info("downloading {}/{} files. Currently {}", index + 1, items.size(), item.name);
    std::string content =
        TRY(client.Download(*item.download_url),
            "failed to push payload for file #{}: failed to download file", index + 1);
    // Taken before the content is moved into the Blob, after which the string no longer has a size
    // to rely on.
    const auto size = std::ssize(content);
    TRY(helper.PostPayload(
        FilesPayload(Blob{std::move(content)}, {item.name}, {size}, List(), List()), input));
  }
  // When nothing matched, one empty payload with empty lists is still posted, so that what follows
  // gets a result to act on.
  if (items.empty()) {
    TRY(helper.PostPayload(FilesPayload(Blob(), List(), List(), List(), List()), input));
  }
  // No payload is returned, because the results have already been posted through the helper.
  return std::nullopt;
}

// Settings are read and checked in full before anything is requested, and their failures go
// through SettingsError. Whatever fails later goes through RunError.
Outcome Download(Helper& helper, Payload& input, std::string_view kind, bool site_mode) {
  const Result<DownloadSettings> settings = ReadDownload(helper.GetProperties(), site_mode);
  if (!settings) return SettingsError(kind, settings.error());

  // A lambda, so that each TRY inside returns to this function and not to its caller; that way all
  // failures of the run pass through the one RunError below.
  const auto run = [&]() -> Outcome {
    Session session(helper, settings->drive);
    TRY(Open(session, helper, settings->drive));
    graph::Client& client = *session.client;
    const std::vector<graph::DriveItem> items =
        TRY(client.ListFiles(session.drive_id, settings->path_on_server, settings->name_on_server,
                             settings->modified_before, settings->modified_after),
            "failed to list MS Drive items");
    helper.Log().Info("found {} matching files to download", items.size());
    if (settings->destination == "Payload") return DownloadToPayloads(helper, client, items, input);
    return DownloadToFolder(helper, *settings, client, items);
  };
  Outcome outcome = run();
  if (!outcome) return RunError(kind, outcome.error());
  return outcome;
}

// --- Uploads ---

struct UploadSettings {
  DriveSettings drive;
  std::string conflict_option;
  // "PayloadBytes" or "VelmorFile". `file_on_disk` is filled only for the latter.
  std::string source;
  std::string destination_folder;
  std::string file_name;
  std::string file_on_disk;
  bool create_folders = true;
};

Result<UploadSettings> ReadUpload(const Properties& properties, bool site_mode) {
  UploadSettings settings;
  settings.drive = TRY(ReadDrive(properties, site_mode));
  settings.conflict_option = Trimmed(properties, "ConflictOption", "fail");
  if (!IsConflictOption(settings.conflict_option)) {
    return Errorf("invalid {}", settings.conflict_option);
  }
  settings.source = Trimmed(properties, "AttachmentSource", "VelmorFile");
  if (settings.source != "PayloadBytes" && settings.source != "VelmorFile") {
    return Error("invalid AttachmentSource");
  }
  settings.destination_folder = Trimmed(properties, "DestinationFolder");
  if (settings.source == "VelmorFile") {
    settings.file_on_disk = Trimmed(properties, "VelmorFile");
    if (settings.file_on_disk.empty()) {
      return Error("invalid VelmorFile. If uploading a file from disk, file must be present");
    }
    // A file from disk keeps its own name: "out/report.csv" is uploaded as "report.csv", and
    // DestinationFilename is not read. Payload bytes have no name, so there it is required.
    settings.file_name = BaseName(settings.file_on_disk);
  } else {
    settings.file_name = Trimmed(properties, "DestinationFilename");
    if (settings.file_name.empty()) {
      return Error(
          "invalid DestinationFilename. If AttachmentSource is PayloadBytes, then at least a "
          "designated filename for uploading must be specified");
    }
  }
  settings.create_folders = properties.GetBoolDefault("CreateFoldersIfNotExist", true);
  TRY(ReadTenant(settings.drive, properties));
  return settings;
}

// Sends `size` bytes from `content` through an upload session, except for an empty file. `size`
// must be known beforehand and match what the reader gives.
Result<graph::DriveItem> UploadContent(Helper& helper, const UploadSettings& settings,
                                       graph::Client& client, const std::string& drive,
                                       const std::string& folder, Reader& content, uint64_t size) {
  // Only a file from disk can get here with size 0, since Upload refuses an empty payload.
  if (size == 0) {
    return TRY(client.PutEmptyFile(drive, folder, settings.file_name, settings.conflict_option),
               "could not upload the empty file");
  }
  helper.Log().Debug("creating MS Drive upload session");
  const graph::UploadSession upload = TRY(
      client.CreateUploadSession(drive, folder, settings.file_name, settings.conflict_option, 2),
      "could not create file upload session");
  Result<graph::DriveItem> item = client.UploadFromReader(content, size, upload);
  if (item) return item;

  helper.Log().Warn(
      "an error happened while uploading the file, deleting the file lock on the server");
  // The upload's own error stays the main one. If deleting the session fails too, that error's
  // text is added on a second line, so neither is lost.
  Error failure = item.error();
  // An unfinished session keeps the file locked on the server until it expires. Deleting it lets
  // the next run try again at once; if that fails, the log tells how long the lock lasts.
  if (const Status deleted = client.DeleteUploadSession(upload.upload_url); !deleted) {
    helper.Log().Warn("this file will be locked for uploads by Microsoft until {}",
                      FormatTime(upload.expiration_time.Local(), "15:04:05"));
    failure = Errorf("{}\n{}", failure.Text(), deleted.error().Text());
  }
  return failure.Wrap("could not complete file upload");
}

Outcome Upload(Helper& helper, Payload& input, std::string_view kind, bool site_mode) {
  const Result<UploadSettings> settings = ReadUpload(helper.GetProperties(), site_mode);
  if (!settings) return SettingsError(kind, settings.error());

  const auto run = [&]() -> Outcome {
    // Made first, so reading the payload or opening the file counts towards the time limit as
    // well.
    Session session(helper, settings->drive);
    std::optional<File> file;
    std::string bytes;
    uint64_t size = 0;
    if (settings->source == "PayloadBytes") {
      helper.Log().Debug("reading file bytes from payload");
      bytes = TRY(val::CheckedBinary(input.GetPayload()),
                  "AttachmentSource was PayloadBytes but could not read payload as bytes");
      // An empty payload is refused here, while an empty file on disk is allowed and uploaded as
      // such.
      if (bytes.empty())
        return Error("AttachmentSource was PayloadBytes but could not read payload as bytes");
      size = bytes.size();
    } else {
      helper.Log().Debug("reading file from disk");
      const std::string path = helper.DataCanonicalPath(settings->file_on_disk);
      file.emplace(TRY(File::Open(path), "could not read file for loading into Drive"));
      size = TRY(Stat(path), "failed to get file size for file").size;
    }

    // Comes after the content has been found, so a missing file or an unusable payload fails the
    // run before any token is asked for.
    TRY(Open(session, helper, settings->drive));
    const std::string folder =
        TRY(session.client->FolderId(session.drive_id, settings->destination_folder,
                                     settings->create_folders),
            "failed to check if folder exists {}", settings->destination_folder);
    StringReader from_payload(bytes);
    // The cast gives both branches the type Reader&; File and StringReader have no common type of
    // their own. The reader refers to `file` or `bytes`, so both are declared outside the branches
    // above and last until the upload is done.
    Reader& content = file ? static_cast<Reader&>(*file) : from_payload;
    const graph::DriveItem item = TRY(
        UploadContent(helper, *settings, *session.client, session.drive_id, folder, content, size));
    helper.Log().Info("successfully upload file to Microsoft Graph: {}",
                      settings->destination_folder);
    // The input passes through unchanged. The variables come from the item that the drive
    // returned, so they give the name it has there, not the one that was asked for.
    Payload output = NewPayload(input.GetPayload());
    output.variables.Set("fileURL", item.web_url);
    output.variables.Set("fileId", item.id);
    output.variables.Set("fileName", item.name);
    return output;
  };
  Outcome outcome = run();
  if (!outcome) return RunError(kind, outcome.error());
  return outcome;
}

}  // namespace

// The four kinds differ only in the name used for errors and in the last argument: false reads
// DriveId, while true reads SharepointSiteId and has Open look up the drive.
Outcome OneDriveDownload(Helper& helper, Payload& input) {
  return Download(helper, input, kOneDriveDownload, false);
}
Outcome SharePointDownload(Helper& helper, Payload& input) {
  return Download(helper, input, kSharePointDownload, true);
}
Outcome OneDriveUpload(Helper& helper, Payload& input) {
  return Upload(helper, input, kOneDriveUpload, false);
}
Outcome SharePointUpload(Helper& helper, Payload& input) {
  return Upload(helper, input, kSharePointUpload, true);
}

}  // namespace velmor::action
