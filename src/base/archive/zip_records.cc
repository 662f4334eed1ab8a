// The records are those of PKWARE's APPNOTE.TXT, sections 4.3.14 to 4.3.16.

#include "base/archive/zip_records.h"

#include <algorithm>

#include "base/archive/zip_reader.h"
#include "base/bytes.h"

namespace velmor::archive {
namespace {

constexpr std::string_view kEndSignature{"PK\5\6", 4};
constexpr std::string_view kDirectorySignature{"PK\1\2", 4};
constexpr uint32_t kLocator64Signature = 0x07064B50;
constexpr uint32_t kEnd64Signature = 0x06064B50;

constexpr size_t kEndRecordSize = 22;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLongestComment = 0xFFFF;
constexpr uint64_t kMost16 = 0xFFFF;
constexpr size_t kScanBlock = 65536;

}  // namespace

Error Damaged(std::string_view what) { return Errorf(kErrBadEntry, "zip: {}", what); }

Result<std::string> ReadBytesAt(const ReadAtFunction& read, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    const size_t got = TRY(read(offset + done, std::span(bytes).subspan(done)));
    if (got == 0) return Damaged("the archive is cut short");
    done += got;
  }
  return bytes;
}

Result<DirectoryPlace> FindDirectory(const ReadAtFunction& read, uint64_t size) {
  if (size < kEndRecordSize) return kErrNotZip;
  const uint64_t tail_size = std::min<uint64_t>(size, kEndRecordSize + kLongestComment);
  const std::string tail = TRY(ReadBytesAt(read, size - tail_size, tail_size));
  const size_t at = tail.rfind(kEndSignature);
  if (at == std::string::npos || tail.size() - at < kEndRecordSize) return kErrNotZip;

  ByteReader end(std::string_view(tail).substr(at + kEndSignature.size()), ByteOrder::kLittle);
  end.Skip(6);  // Disk numbers and the entries on this disk.
  DirectoryPlace place{.count = end.Uint16()};
  place.size = end.Uint32();
  place.offset = end.Uint32();
  const uint64_t end_offset = size - tail_size + at;
  uint64_t directory_end = end_offset;

  if (place.count == kMost16 || place.size == kMost32 || place.offset == kMost32) {
    if (end_offset < kLocator64Size) return Damaged("no Zip64 locator");
    const std::string locator_bytes =
        TRY(ReadBytesAt(read, end_offset - kLocator64Size, kLocator64Size));
    ByteReader locator(locator_bytes, ByteOrder::kLittle);
    if (locator.Uint32() != kLocator64Signature) return Damaged("no Zip64 locator");
    locator.Skip(4);
    const uint64_t end64_offset = locator.Uint64();
    if (end64_offset > end_offset) return Damaged("Zip64 end record out of place");
    const std::string end64_bytes = TRY(ReadBytesAt(read, end64_offset, kEnd64Size));
    ByteReader end64(end64_bytes, ByteOrder::kLittle);
    if (end64.Uint32() != kEnd64Signature) return Damaged("no Zip64 end record");
    end64.Skip(8 + 2 + 2 + 4 + 4 + 8);  // Its size, versions, disks and the entries on this disk.
    place.count = end64.Uint64();
    place.size = end64.Uint64();
    place.offset = end64.Uint64();
    directory_end = end64_offset;
  }
  if (place.offset > end_offset || place.size > end_offset - place.offset) {
    return Damaged("the directory lies outside the archive");
  }
  // A reader may look for the directory where the end records place it, or count back from the
  // record that ends it, which puts it elsewhere when the archive follows other data.
  place.records_from = std::min(place.offset, directory_end - std::min(directory_end, place.size));
  return place;
}

Error TooManyEntries(uint64_t max_entries) {
  return Errorf(kErrTooLarge, "zip: the archive has more than {} entries", max_entries);
}

Status CheckEntryCount(const ReadAtFunction& read, uint64_t size, uint64_t max_entries) {
  const DirectoryPlace place = TRY(FindDirectory(read, size));
  if (place.count > max_entries) return TooManyEntries(max_entries);
  // Every record starts with its signature, wherever it lies; one that a name or a comment holds
  // counts too, which errs on the side of refusing.
  const size_t carry = kDirectorySignature.size() - 1;
  std::string block;
  uint64_t count = 0;
  for (uint64_t offset = place.records_from; offset < size;) {
    const size_t kept = std::min(block.size(), carry);
    block.erase(0, block.size() - kept);
    const size_t wanted = std::min<uint64_t>(kScanBlock, size - offset);
    block.resize(kept + wanted);
    const size_t got = TRY(read(offset, std::span(block).subspan(kept)));
    if (got == 0) return Damaged("the archive is cut short");
    block.resize(kept + got);
    offset += got;
    for (size_t at = block.find(kDirectorySignature); at != std::string::npos;
         at = block.find(kDirectorySignature, at + 1)) {
      if (++count > max_entries) return TooManyEntries(max_entries);
    }
  }
  return {};
}

}  // namespace velmor::archive
