#include "services/apps/records/record_folder.h"

#include "base/file.h"
#include "base/glob.h"
#include "base/path.h"
#include "base/text.h"
#include "base/uuid.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

constexpr mode_t kRecordMode = 0644;
constexpr mode_t kRecordFolderMode = 0755;
constexpr mode_t kPrivateFolderMode = 0700;
// The bits by which accounts other than the service's own reach a file.
constexpr mode_t kOthersBits = 077;

Result<Value> DecodeObject(std::string_view operation, std::string_view body,
                           const RecordDecoder& decode) {
  // The listing holds each record in more levels, which no writer may pass.
  Result<Value> record =
      decode ? decode(body) : json::Parse(body, {.max_nesting = json::kMaxStoredNesting});
  if (record && !record->IsObject()) record = Error("the body is not a JSON object");
  return TRY(record, "{}: failed to unmarshal", operation);
}

}  // namespace

Result<std::string> ReadRecordFile(std::string_view path) {
  return ReadRegularFile(path, kLargestRecord);
}

Result<std::string> RecordFolder::FileOf(std::string_view operation, std::string_view id) const {
  // An identifier names exactly one file of the folder.
  if (id.empty() || id == "." || id == ".." ||
      id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Errorf("{}: invalid id: {}", operation, Quote(id));
  }
  return JoinPath(folder_, fmt::format("{}{}", id, kRecordExtension));
}

Result<std::vector<std::string>> RecordFolder::Files(std::string_view operation) const {
  const std::string pattern = JoinPath(EscapeGlob(folder_), fmt::format("*{}", kRecordExtension));
  std::vector<std::string> files = TRY(Glob(pattern), "{}: failed to glob", operation);
  std::erase_if(files, [](const std::string& file) {
    const Result<FileInfo> info = Stat(file);
    return !info || !info->IsRegular();
  });
  return files;
}

Result<std::string> RecordFolder::List(std::string_view operation, const ListingHold& hold) const {
  // One record is decoded at a time and kept only as its text, where all of them decoded at once
  // cost many times the files.
  std::string listing = "[";
  for (const std::string& file : TRY(Files(operation))) {
    Result<std::string> read = ReadRecordFile(file);
    // A record deleted since the folder was searched is no longer one of its records.
    if (read.Is(kErrNotFound)) continue;
    const std::string content = TRY(std::move(read), "{}: failed to read file", operation);
    const Value record = TRY(json::Parse(content), "{}: failed to unmarshal", operation);
    const std::string text = TRY(json::Encode(record), "{}: failed to marshal", operation);
    if (hold) TRY(hold(text.size()), "{}: failed to list", operation);
    if (listing.size() > 1) listing += ',';
    listing += text;
  }
  listing += ']';
  return listing;
}

Result<std::string> RecordFolder::Read(std::string_view operation, std::string_view id) const {
  return TRY(ReadRecordFile(TRY(FileOf(operation, id))), "{}: failed to read", operation);
}

Result<std::pair<std::string, std::string>> RecordFolder::Create(
    std::string_view operation, std::string_view body, const RecordCheck& check,
    const RecordDecoder& decode) const {
  std::string id = NewId();
  std::string stored = TRY(Write(operation, id, body, check, decode));
  return std::pair(std::move(id), std::move(stored));
}

Result<std::string> RecordFolder::Write(std::string_view operation, std::string_view id,
                                        std::string_view body, const RecordCheck& check,
                                        const RecordDecoder& decode) const {
  const std::string file = TRY(FileOf(operation, id));
  Value record = TRY(DecodeObject(operation, body, decode));
  record.Set("Id", std::string(id));
  TRY(check(record), "{}: failed to parse", operation);
  // Escapes and numbers written out in full can make the text several times the body: what the
  // reads would refuse is not stored.
  std::string stored =
      TRY(json::Encode(record, {.max_size = kLargestRecord}), "{}: failed to marshal", operation);
  const bool is_private = access_ == RecordAccess::kPrivate;
  // A replaced file keeps its mode, so an open one is closed before the new secret goes in.
  if (is_private) TRY(Close(operation, file));
  TRY(ReplaceFile(file, stored, is_private ? kPrivateFileMode : kRecordMode),
      "{}: failed to write file", operation);
  return stored;
}

Status RecordFolder::Remove(std::string_view operation, std::string_view id) const {
  TRY(velmor::Remove(TRY(FileOf(operation, id))), "{}: failed to remove", operation);
  return {};
}

Status RecordFolder::Close(std::string_view operation, const std::string& file) const {
  Result<FileInfo> info = Stat(file);
  if (info.Is(kErrNotFound)) return {};
  const FileInfo found = TRY(std::move(info), "{}: failed to write file", operation);
  if (!found.IsRegular() || (found.mode & kOthersBits) == 0) return {};
  TRY(SetMode(file, found.mode & ~kOthersBits), "{}: failed to write file", operation);
  return {};
}

mode_t RecordFolder::FolderMode() const {
  return access_ == RecordAccess::kPrivate ? kPrivateFolderMode : kRecordFolderMode;
}

Status RecordFolder::CloseToOthers(std::string_view operation) const {
  if (access_ != RecordAccess::kPrivate) return {};
  for (const std::string& file : TRY(Files(operation))) TRY(Close(operation, file));
  return {};
}

}  // namespace velmor::apps
