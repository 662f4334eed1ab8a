/*
 * Builds zip archives as strings. DeepZip() lists its entries for ZipOfZeros(), which streams
 * generated zero bytes through a ZipWriter, so only the compressed form is kept. RepeatMember()
 * instead edits the directory of a finished archive and leaves the bytes before it untouched.
 */
#include "base/archive/zip_testing.h"

#include <algorithm>
#include <cstring>

#include "base/archive/zip_writer.h"
#include "base/bytes.h"
#include "base/io.h"
#include "support/expect.h"

namespace velmor::archive {
namespace {

class Zeros : public Reader {
 public:
  explicit Zeros(uint64_t count) : left_(count) {}

  Result<size_t> Read(std::span<char> buffer) override {
    // Once nothing is left this gives 0, which ends the copy.
    const size_t count = std::min<uint64_t>(buffer.size(), left_);
    std::memset(buffer.data(), 0, count);  // A call of its own, fast also when unoptimised.
    left_ -= count;
    return count;
  }

 private:
  uint64_t left_;
};

}  // namespace

std::string ZipOfZeros(const std::vector<ZeroFile>& files) {
  StringWriter output;
  ZipWriter zip(output);
  for (const ZeroFile& file : files) {
    Zeros content(file.size);
    MUST(zip.Add({.name = file.name, .is_folder = file.is_folder}, content));
  }
  MUST(zip.Close());
  return output.Take();
}

std::string DeepZip(int levels, size_t length, std::string_view file) {
  std::vector<ZeroFile> entries;
  std::string folder;
  for (int level = 0; level < levels; ++level) {
    // The path grows by one folder a round: two levels of length 3 give "ddd/", "ddd/ddd/" and
    // then the file "ddd/ddd/x.acs".
    folder += std::string(length, 'd') + "/";
    entries.push_back({.name = folder, .is_folder = true});
  }
  entries.push_back({.name = folder + std::string(file), .size = 1});
  return ZipOfZeros(entries);
}

std::string RepeatMember(std::string_view archive, std::string_view name, int times) {
  constexpr size_t kEndSize = 22;
  constexpr size_t kRecordSize = 46;
  // Holds only for an archive without a comment, whose end record is its last 22 bytes.
  const std::string_view end = archive.substr(archive.size() - kEndSize);
  const auto number = [](std::string_view bytes, size_t at, size_t size) {
    return ByteReader(bytes.substr(at, size), ByteOrder::kLittle).Uint(size);
  };
  const size_t directory_at = number(end, 16, 4);
  std::string_view records = archive.substr(directory_at, archive.size() - kEndSize - directory_at);
  std::string directory;
  uint64_t count = 0;
  while (!records.empty()) {
    // A record is 46 fixed bytes, then name, extra fields and comment, whose lengths stand at 28,
    // 30 and 32.
    const size_t size =
        kRecordSize + number(records, 28, 2) + number(records, 30, 2) + number(records, 32, 2);
    const std::string_view record = records.substr(0, size);
    const bool named = record.substr(kRecordSize, number(records, 28, 2)) == name;
    // Copies keep the same local header offset, so all share one content; zero `times` drops the
    // member.
    for (int copy = 0; copy < (named ? times : 1); ++copy) {
      directory += record;
      ++count;
    }
    records.remove_prefix(size);
  }
  ByteWriter counts(ByteOrder::kLittle);
  // Replaces bytes 8 to 15 of the end record; the directory's offset, at 16, still holds because
  // its start does not move.
  counts.Uint16(count).Uint16(count).Uint32(directory.size());
  return std::string(archive.substr(0, directory_at)) + directory + std::string(end.substr(0, 8)) +
         counts.Take() + std::string(end.substr(16));
}

}  // namespace velmor::archive
