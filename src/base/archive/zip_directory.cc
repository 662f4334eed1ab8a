// The records are those of PKWARE's APPNOTE.TXT, sections 4.3.7, 4.3.12 and 4.5.3.

#include "base/archive/zip_directory.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/archive/zip_records.h"
#include "base/bytes.h"

namespace velmor::archive {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint16_t kExtraZip64 = 0x0001;

constexpr size_t kDirectoryRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kDosFolderAttribute = 0x10;

// Reads the bytes of a file from `offset` to `end`, without moving its position.
class RangeReader : public Reader {
 public:
  RangeReader(const File& file, uint64_t offset, uint64_t end)
      : file_(file), offset_(offset), end_(end) {}

  Result<size_t> Read(std::span<char> buffer) override {
    const uint64_t left = end_ - offset_;
    if (left == 0 || buffer.empty()) return size_t{0};
    const size_t count =
        TRY(file_.ReadAt(offset_, buffer.first(std::min<uint64_t>(left, buffer.size()))));
    if (count == 0) return Error(kErrUnexpectedEnd);
    offset_ += count;
    return count;
  }

 private:
  const File& file_;
  uint64_t offset_;
  const uint64_t end_;
};

ReadAtFunction ReadingAt(const File& file) {
  return [&file](uint64_t offset, std::span<char> buffer) { return file.ReadAt(offset, buffer); };
}

// Takes the real values of fields that say that they are in the Zip64 extra field.
Status ApplyZip64(std::string_view extras, StoredMember& member) {
  ByteReader reader(extras, ByteOrder::kLittle);
  while (reader.Remaining() >= 4) {
    const uint16_t tag = reader.Uint16();
    ByteReader data(reader.Bytes(reader.Uint16()), ByteOrder::kLittle);
    if (tag != kExtraZip64) continue;
    for (uint64_t* field : {&member.size, &member.stored_size, &member.header_offset}) {
      if (*field != kMost32) continue;
      if (data.Remaining() < sizeof(uint64_t)) return Damaged("short Zip64 field");
      *field = data.Uint64();
    }
  }
  return reader.Check();
}

// Every member has bytes of its own: a directory whose entries point many times at one member
// would make a copy of the archive far larger than the archive (1,000 entries for one 256 KiB
// member in 317 kB), and no archiver writes one.
Status CheckApart(const std::vector<StoredMember>& members) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // Where each begins, and its least length.
  spans.reserve(members.size());
  for (const StoredMember& member : members) {
    spans.emplace_back(member.header_offset, kLocalHeaderSize + member.stored_size);
  }
  std::ranges::sort(spans);
  for (size_t next = 1; next < spans.size(); ++next) {
    const auto& [start, length] = spans[next - 1];
    if (spans[next].first - start < length) return Damaged("members overlap");
  }
  return {};
}

}  // namespace

Result<ZipDirectory> ZipDirectory::Open(std::string_view path, const ZipReadOptions& options) {
  File file = TRY(File::Open(path));
  const uint64_t size = TRY(file.Stat()).size;
  const DirectoryPlace place = TRY(FindDirectory(ReadingAt(file), size));
  const uint64_t most = options.max_entries.value_or(UINT64_MAX);
  if (place.count > most) return TooManyEntries(most);

  ZipDirectory directory(std::move(file), size);
  RangeReader range(directory.file_, place.offset, place.offset + place.size);
  BufferedReader records(range, 65536);
  while (!TRY(records.Peek()).empty()) {
    const std::string_view fixed = TRY(records.Peek(kDirectoryRecordSize));
    if (fixed.size() < kDirectoryRecordSize) return Damaged("short directory record");
    ByteReader head(fixed, ByteOrder::kLittle);
    if (head.Uint32() != kDirectorySignature) return Damaged("bad directory record");
    head.Skip(2 + 2 + 2);  // Versions and flags.
    StoredMember member{.method = head.Uint16()};
    head.Skip(4);  // Time and date.
    member.checksum = head.Uint32();
    member.stored_size = head.Uint32();
    member.size = head.Uint32();
    const size_t name_size = head.Uint16();
    const size_t extras_size = head.Uint16();
    const size_t comment_size = head.Uint16();
    head.Skip(2 + 2);  // Disk and internal attributes.
    const uint32_t attributes = head.Uint32();
    member.header_offset = head.Uint32();

    const size_t record_size = kDirectoryRecordSize + name_size + extras_size + comment_size;
    const std::string_view record = TRY(records.Peek(record_size));
    if (record.size() < record_size) return Damaged("short directory record");
    member.name = record.substr(kDirectoryRecordSize, name_size);
    TRY(ApplyZip64(record.substr(kDirectoryRecordSize + name_size, extras_size), member));
    member.is_folder = member.name.ends_with('/') || (attributes & kDosFolderAttribute) != 0 ||
                       ((attributes >> 16) & 0170000) == kUnixFolder;
    records.Skip(record_size);
    if (directory.members_.size() == most) return TooManyEntries(most);
    directory.members_.push_back(std::move(member));
  }
  TRY(CheckApart(directory.members_));
  return directory;
}

Result<std::unique_ptr<Reader>> ZipDirectory::OpenStored(const StoredMember& member) const {
  if (member.header_offset > size_ || size_ - member.header_offset < kLocalHeaderSize) {
    return Damaged("member outside the archive");
  }
  const std::string header_bytes =
      TRY(ReadBytesAt(ReadingAt(file_), member.header_offset, kLocalHeaderSize));
  ByteReader header(header_bytes, ByteOrder::kLittle);
  if (header.Uint32() != kLocalHeaderSignature) return Damaged("bad local header");
  header.Skip(22);  // Versions, flags, method, time, checksum and sizes, which the directory has.
  const uint64_t name_size = header.Uint16();
  const uint64_t extras_size = header.Uint16();
  const uint64_t start = member.header_offset + kLocalHeaderSize + name_size + extras_size;
  if (start > size_ || size_ - start < member.stored_size) return Damaged("member cut short");
  return std::unique_ptr<Reader>(
      std::make_unique<RangeReader>(file_, start, start + member.stored_size));
}

}  // namespace velmor::archive
