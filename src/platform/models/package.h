// Model packages: the zip archives in which models travel, how they are fetched and how they are
// unpacked into, and removed from, the model folder.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive/zip_reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "net/http/client/client.h"

namespace velmor::models {

// The most that one unpacked package may write, whatever the disk could hold.
inline constexpr uint64_t kLargestUnpackedPackage = uint64_t{4} << 30;
// The most that a package may hold as it travels.
inline constexpr uint64_t kLargestPackage = uint64_t{1} << 30;

// "face" for "face.old.zip", and for "/tmp/face.zip"; "" for ".zip".
std::string PackageStem(std::string_view archive);

struct UnzipOptions {
  // By default the stem of the archive's file name.
  std::optional<std::string> stem;
  // More names that a package's one top folder may have to be taken for the model's own.
  std::vector<std::string> other_names;
  // An unzip also leaves at least a quarter of the disk's free space free.
  uint64_t size_limit = kLargestUnpackedPackage;
  // What writes the files, when the caller writes more within the same bound, as the labels that a
  // network file of the package carries; by default an extraction of the unzip's own, bounded as
  // above. It must outlive the call.
  archive::Extraction* extraction = nullptr;
};

// An extraction below `folder`, which must exist, bounded as an unzip of a package is.
Result<archive::Extraction> BeginUnpacking(std::string_view folder,
                                           uint64_t size_limit = kLargestUnpackedPackage);

// Unpacks the archive below `destination` and gives the folder that holds the model's files. A
// package whose entries all lie in one top folder named after its stem goes in as it is; any other
// goes into a new folder named after the stem, so that a flat package still makes one model. The
// "__MACOSX" entries that some archivers add count for neither and are unpacked beside.
//
// An entry that would land outside its folder fails the unzip before anything of it is written,
// and so does an archive that would write more than the limit (with kErrTooLarge). What was
// unpacked before a failure stays.
Result<std::string> Unzip(std::string_view archive, std::string_view destination,
                          const UnzipOptions& options = {});

// Unzips the archive into the model folder, then removes it. After a failed unzip the archive
// stays.
Status InstallModel(std::string_view archive, std::string_view model_folder);

// Removes the model and everything in it; one that is not there is no failure. The name is
// checked first.
Status UninstallModel(std::string_view model_folder, std::string_view name);

// The name of the file that a download from `url` is saved as: the last element of its path,
// which must be a plain file name.
Result<std::string> DownloadName(std::string_view url);

// Fetches `url` and hands the body to `save`. A status outside 200 to 299 fails with
// "bad status: 404 Not Found", and a declared length beyond kLargestPackage with kErrTooLarge, and
// `save` is not called; a body that grows past it fails its reading with kErrTooLarge. Runs on
// the caller's thread.
Status Download(const Context& context, const http::Client& client, std::string_view url,
                const std::function<Status(Reader& body)>& save);

}  // namespace velmor::models
