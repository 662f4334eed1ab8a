// What the hub backup's reader makes of any uploaded file: its validation reads or refuses it, and
// a restore that its name check lets through writes nothing outside the repository.

#include "services/admin/backup/backup_archive.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file.h"

namespace velmor::admin {
namespace {

const TemporaryFolder& Scratch() {
  static const TemporaryFolder kScratch = TemporaryFolder::Create("velmor-fuzz-").value();
  return kScratch;
}

// Extracts as the restore does, into a home folder inside a box, which must afterwards hold
// files below the repository alone.
void RestoresWithinTheRepository(const std::string& archive) {
  if (!CheckEntryNames(archive)) return;
  const std::string box = Scratch().Path("box");
  const std::string home = box + "/home";
  if (!MakeFolders(home)) std::abort();
  if (Result<archive::ZipReader> zip = archive::ZipReader::Open(archive)) {
    while (true) {
      const Result<std::optional<archive::ZipEntry>> entry = zip->Next();
      if (!entry || !*entry) break;
      if ((*entry)->is_folder || IsBookkeepingEntry((*entry)->name)) continue;
      if (!SaveUnzippedFile(home, **entry, *zip)) break;
    }
  }
  const std::string repository = fmt::format("{}/{}/", home, kRepositoryName);
  for (const std::string& file : ListFilesBelow(box)) {
    if (!file.starts_with(repository)) std::abort();
  }
  RemoveAll(box).Ignore();
}

}  // namespace
}  // namespace velmor::admin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;  // NOLINT(google-build-using-namespace)
  const std::string bytes(data, data + size);
  const std::string archive = admin::Scratch().Path("upload.zip");
  if (!WriteFile(archive, bytes)) std::abort();
  admin::ReadArchive(archive).Ignore();
  admin::RestoresWithinTheRepository(archive);
  return 0;
}
