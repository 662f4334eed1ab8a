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
  const std::string repository_folder = fmt::format("{}/{}", home, kRepositoryName);
  if (!MakeFolders(repository_folder)) std::abort();
  // A room of a few megabytes, as on a nearly full disk: an archive that says or turns out to be
  // larger must stop there.
  constexpr uint64_t kRoom = 4 << 20;
  std::string failed_entry;
  RestoreRepositoryFiles(archive, repository_folder, kRoom, failed_entry).Ignore();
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
