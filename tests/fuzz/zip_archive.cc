// What the reader of uploaded archives makes of any bytes: entries whose content reads or fails,
// and an extraction that leaves nothing outside its folder.

#include <cstdint>
#include <cstdlib>

#include "base/archive/zip_reader.h"
#include "base/file.h"

namespace velmor::archive {
namespace {

void ReadsEveryEntry(const std::string& bytes) {
  Result<ZipReader> zip = ZipReader::FromBytes(bytes);
  if (!zip) return;
  while (true) {
    const Result<std::optional<ZipEntry>> entry = zip->Next();
    if (!entry || !*entry) return;
    ReadAll(*zip).Ignore();
  }
}

// Extracts into a folder inside a box, which must hold that folder alone afterwards.
void ExtractsWithinItsFolder(const std::string& bytes) {
  static const TemporaryFolder kScratch = TemporaryFolder::Create("velmor-fuzz-").value();
  const std::string box = kScratch.Path("box");
  const std::string folder = box + "/folder";
  if (!MakeFolders(folder)) std::abort();

  if (Result<ZipReader> zip = ZipReader::FromBytes(bytes)) ExtractZip(*zip, folder).Ignore();
  const std::vector<std::string> files = ListFilesBelow(box);
  for (const std::string& file : files) {
    if (!file.starts_with(folder + "/")) std::abort();
  }
  RemoveAll(box).Ignore();
}

}  // namespace
}  // namespace velmor::archive

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(data, data + size);
  velmor::archive::ReadsEveryEntry(bytes);
  velmor::archive::ExtractsWithinItsFolder(bytes);
  return 0;
}
