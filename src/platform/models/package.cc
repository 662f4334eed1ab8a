#include "platform/models/package.h"

#include <algorithm>

#include "base/archive/zip_reader.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/models/model_folder.h"

namespace velmor::models {
namespace {

// Left by the archiver of one desktop system beside the real content.
constexpr std::string_view kMacMetadata = "__MACOSX";

std::string_view TopFolder(std::string_view entry) { return Cut(entry, "/").before; }

// The top folder that holds every entry of the archive, when it bears one of `names`.
Result<std::optional<std::string>> OwnTopFolder(std::string_view archive,
                                                const std::vector<std::string_view>& names) {
  archive::ZipReader zip = TRY(archive::ZipReader::Open(archive));
  std::optional<std::string> top;
  while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
    const std::string name = CleanPath(entry->name);
    if (name.starts_with(kMacMetadata)) continue;
    const std::string_view folder = TopFolder(name);
    if (!top) {
      if (std::ranges::find(names, folder) == names.end()) return std::nullopt;
      top = std::string(folder);
    }
    // A file of the top folder's name is no folder.
    if (folder != *top || (name == *top && !entry->is_folder)) return std::nullopt;
  }
  return top;
}

}  // namespace

std::string PackageStem(std::string_view archive) {
  return std::string(Cut(BaseName(archive), ".").before);
}

Result<std::string> Unzip(std::string_view archive, std::string_view destination,
                          const UnzipOptions& options) {
  const std::string stem = options.stem.value_or(PackageStem(archive));
  std::vector<std::string_view> names;
  if (!stem.empty()) names.push_back(stem);
  names.insert(names.end(), options.other_names.begin(), options.other_names.end());

  const std::optional<std::string> top = TRY(OwnTopFolder(archive, names));
  const std::string target = top ? std::string(destination) : JoinPath(destination, stem);
  TRY(MakeFolders(target));

  std::optional<archive::Extraction> own;
  if (options.extraction == nullptr) own = TRY(BeginUnpacking(target, options.size_limit));
  archive::Extraction& extraction = options.extraction ? *options.extraction : *own;
  TRY(extraction.Extract(archive, target));
  return top ? JoinPath(destination, *top) : target;
}

Result<archive::Extraction> BeginUnpacking(std::string_view folder, uint64_t size_limit) {
  // Compressed data can expand a thousandfold: the disk must keep room for everything else.
  const uint64_t free_space = TRY(FreeSpace(folder));
  return archive::Extraction::Begin(folder, std::min(size_limit, free_space / 4 * 3));
}

Status InstallModel(std::string_view archive, std::string_view model_folder) {
  TRY(Unzip(archive, model_folder));
  return Remove(archive);
}

Status UninstallModel(std::string_view model_folder, std::string_view name) {
  TRY(CheckModelName(name));
  return RemoveAll(JoinPath(model_folder, name));
}

Result<std::string> DownloadName(std::string_view url) {
  const net::Url parsed = TRY(net::Url::Parse(url));
  std::string name = BaseName(parsed.Path());
  if (!IsPlainName(name)) return Errorf("no file name in the address {}", Quote(parsed.Path()));
  return name;
}

Status Download(const Context& context, const http::Client& client, std::string_view url,
                const std::function<Status(Reader& body)>& save) {
  // A package goes on into `save` as it comes, within the bound of a package.
  const http::StreamedReply reply =
      TRY(client.Send(context, {.url = std::string(url), .reply_limit = kLargestPackage}));
  if (!reply.IsSuccess()) return Errorf("bad status: {}", reply.StatusText());
  if (reply.content_length.value_or(0) > kLargestPackage) {
    return Errorf(kErrTooLarge,
                  "the package's {} bytes are more than the {} that a package may hold",
                  *reply.content_length, kLargestPackage);
  }
  return save(*reply.body);
}

}  // namespace velmor::models
