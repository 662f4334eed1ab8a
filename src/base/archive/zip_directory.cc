// The records are those of PKWARE's APPNOTE.TXT, sections 4.3.6 to 4.3.16 and 4.5.3.

#include "base/archive/zip_directory.h"

#include <algorithm>

#include "base/bytes.h"

namespace velmor::archive {
namespace {

constexpr std::string_view kEndSignature{"PK\5\6", 4};
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kEnd64Signature = 0x06064B50;
constexpr uint32_t kLocator64Signature = 0x07064B50;
constexpr uint16_t kExtraZip64 = 0x0001;

constexpr size_t kEndRecordSize = 22;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kDirectoryRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kLongestComment = 0xFFFF;
constexpr uint64_t kMost16 = 0xFFFF;
constexpr uint64_t kMost32 = 0xFFFFFFFF;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kDosFolderAttribute = 0x10;

Error Damaged(std::string_view what) { return Errorf(kErrBadEntry, "zip: {}", what); }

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

Result<std::string> ReadBytesAt(const File& file, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    const size_t read = TRY(file.ReadAt(offset + done, std::span(bytes).subspan(done)));
    if (read == 0) return Damaged("the archive is cut short");
    done += read;
  }
  return bytes;
}

struct DirectoryPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
};

Result<DirectoryPlace> FindDirectory(const File& file, uint64_t size) {
  if (size < kEndRecordSize) return kErrNotZip;
  const uint64_t tail_size = std::min<uint64_t>(size, kEndRecordSize + kLongestComment);
  const std::string tail = TRY(ReadBytesAt(file, size - tail_size, tail_size));
  const size_t at = tail.rfind(kEndSignature);
  if (at == std::string::npos || tail.size() - at < kEndRecordSize) return kErrNotZip;

  ByteReader end(std::string_view(tail).substr(at + kEndSignature.size()), ByteOrder::kLittle);
  end.Skip(6);  // Disk numbers and the entries on this disk.
  const uint64_t count = end.Uint16();
  DirectoryPlace place{.size = end.Uint32()};
  place.offset = end.Uint32();
  const uint64_t end_offset = size - tail_size + at;

  if (count == kMost16 || place.size == kMost32 || place.offset == kMost32) {
    if (end_offset < kLocator64Size) return Damaged("no Zip64 locator");
    const std::string locator_bytes =
        TRY(ReadBytesAt(file, end_offset - kLocator64Size, kLocator64Size));
    ByteReader locator(locator_bytes, ByteOrder::kLittle);
    if (locator.Uint32() != kLocator64Signature) return Damaged("no Zip64 locator");
    locator.Skip(4);
    const uint64_t end64_offset = locator.Uint64();
    if (end64_offset > end_offset) return Damaged("Zip64 end record out of place");
    const std::string end64_bytes = TRY(ReadBytesAt(file, end64_offset, kEnd64Size));
    ByteReader end64(end64_bytes, ByteOrder::kLittle);
    if (end64.Uint32() != kEnd64Signature) return Damaged("no Zip64 end record");
    end64.Skip(8 + 2 + 2 + 4 + 4 + 8 + 8);  // Its size, versions, disks and entry counts.
    place.size = end64.Uint64();
    place.offset = end64.Uint64();
  }
  if (place.offset > end_offset || place.size > end_offset - place.offset) {
    return Damaged("the directory lies outside the archive");
  }
  return place;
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

}  // namespace

Result<ZipDirectory> ZipDirectory::Open(std::string_view path) {
  File file = TRY(File::Open(path));
  const uint64_t size = TRY(file.Stat()).size;
  const DirectoryPlace place = TRY(FindDirectory(file, size));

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
    directory.members_.push_back(std::move(member));
  }
  return directory;
}

Result<std::unique_ptr<Reader>> ZipDirectory::OpenStored(const StoredMember& member) const {
  if (member.header_offset > size_ || size_ - member.header_offset < kLocalHeaderSize) {
    return Damaged("member outside the archive");
  }
  const std::string header_bytes = TRY(ReadBytesAt(file_, member.header_offset, kLocalHeaderSize));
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
