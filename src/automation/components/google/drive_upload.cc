#include "automation/components/google/drive.h"
#include "automation/components/google/kinds.h"
#include "automation/google/upload.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "GoogleDriveUpload";

struct NewFile {
  std::string name;
  std::vector<std::string> parents;
  std::string mime_type;

  static constexpr auto kFields = Fields(Field("name", &NewFile::name).OmitEmpty(),
                                         Field("parents", &NewFile::parents).OmitEmpty(),
                                         Field("mimeType", &NewFile::mime_type).OmitEmpty());
};

}  // namespace

Outcome GoogleDriveUpload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string source = TRY(properties.GetStringRequired("Input", In({"Payload", "File"})));
  const std::string method =
      TRY(properties.GetStringRequired("SpecifyingMethod", In({"FolderID", "FolderPath"})));
  const bool overwrite = TRY(properties.GetBoolRequired("OverwritingExistingFiles"));
  const std::string drive_name = properties.GetStringDefault("DriveFilename");
  const std::string path = properties.GetStringDefault("DriveFolderPath");
  const std::string content_type = properties.GetStringDefault("ContentType");

  std::unique_ptr<Reader> content;
  std::string name = drive_name;
  if (source == "File") {
    const std::string local =
        helper.DataCanonicalPath(TRY(properties.GetStringRequired("Filename")));
    File file = TRY(OpenRegularFile(local), "failed to open");
    TRY(file.Stat(), "failed to get file info");
    if (name.empty()) name = BaseName(local);
    content = std::make_unique<File>(std::move(file));
  } else {
    if (drive_name.empty()) {
      return Error("when selecting 'Payload', the 'Drive Filename' property must not be empty");
    }
    const Value& data = input.GetPayload();
    if (data.IsNull()) return Error("invalid payload type");
    std::string bytes = TRY(val::CheckedBinary(data), "invalid payload type");
    content = std::make_unique<StringReader>(std::move(bytes));
  }
  const Drive drive = TRY(PrepareDrive(helper));

  std::string folder = method == "FolderID" ? properties.GetStringDefault("FolderID") : "";
  if (method == "FolderPath" && !path.empty()) {
    const std::vector<std::string> folders = TRY(SearchPathInDrive(drive, path));
    if (folders.empty()) {
      helper.Log().Info("component: {}: no folder paths are found", kKind);
      return std::nullopt;
    }
    // When no folder's time reads, the first of them, never an empty parent.
    folder = LatestModified(drive, folders).value_or(folders.front());
  }
  if (folder.empty()) folder = "root";

  std::string existing;
  if (overwrite) {
    const std::vector<DriveFile> same =
        TRY(SearchFilesInAllPages(
                drive, fmt::format("{} in parents and trashed=false and mimeType!='{}' and name={}",
                                   QuoteQueryValue(folder), kFolderType, QuoteQueryValue(name))),
            "error while retrieving folder contents");
    if (!same.empty()) existing = same.front().id;  // The newest created.
  }

  NewFile metadata{.name = name, .mime_type = content_type};
  google::MediaUpload upload{.content_type = content_type};
  if (existing.empty()) {
    metadata.parents = {folder};
    upload.url = fmt::format("{}{}/files", web::kServices.google_apis, kDriveUpload);
  } else {
    upload.method = "PATCH";
    upload.url = fmt::format("{}{}/files/{}", web::kServices.google_apis, kDriveUpload,
                             EncodePercent(existing));
  }
  upload.metadata = TRY(json::Encode(metadata));
  const Result<std::string> stored =
      google::UploadMedia(drive.context, drive.connection, upload, *content);
  const Result<DriveFile> file = stored ? json::Decode<DriveFile>(*stored) : stored.error();
  if (!file) {
    return Errorf("failed to upload the file to Google Drive: {}", FirstLine(file.error()));
  }

  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("FolderID", folder);
  output.variables.Set("ContentType", file->mime_type);
  output.variables.Set("FileID", file->id);
  output.variables.Set("DriveFilename", file->name);
  return output;
}

}  // namespace velmor::action
