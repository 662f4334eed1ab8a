// The records are those of PKWARE's APPNOTE.TXT, section 4.3.

#include "base/archive/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/archive/deflate.h"
#include "base/bytes.h"
#include "base/file.h"
#include "base/path.h"
#include "base/utf8.h"

namespace velmor::archive {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kEnd64Signature = 0x06064B50;
constexpr uint32_t kLocator64Signature = 0x07064B50;
constexpr uint32_t kEndSignature = 0x06054B50;

constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kMadeOnUnix = 3 << 8;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint8_t kTimestampHasModified = 1;
constexpr uint32_t kDosFolderAttribute = 0x10;
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

// A field that holds its largest value says that the real one is in a Zip64 record.
constexpr uint64_t kMost16 = 0xFFFF;
constexpr uint64_t kMost32 = 0xFFFFFFFF;

ByteWriter Record() { return ByteWriter(ByteOrder::kLittle); }

std::string Extra(uint16_t tag, std::string_view data) {
  return Record().Uint16(tag).Uint16(data.size()).Bytes(data).Take();
}

// A time outside what the field holds becomes its first or last time, not a date of another year.
uint32_t DosTime(const Time& time) {
  CivilTime civil = time.Civil();
  if (civil.year < kFirstDosYear) {
    civil = {.year = kFirstDosYear, .month = 1, .day = 1};
  } else if (civil.year > kLastDosYear) {
    civil = {.year = kLastDosYear, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59};
  }
  const uint32_t year = civil.year - kFirstDosYear;
  return year << 25 | civil.month << 21 | civil.day << 16 | civil.hour << 11 | civil.minute << 5 |
         civil.second / 2;
}

// The extended field counts seconds from 1970 in 32 bits, without a sign.
uint32_t UnixTime32(const Time& time) {
  return static_cast<uint32_t>(std::clamp<int64_t>(time.Unix(), 0, kMost32));
}

// An entry on its way into the archive.
struct Member {
  bool HasLargeContent() const { return std::max(size, stored_size) >= kMost32; }
  bool NeedsZip64() const { return HasLargeContent() || offset >= kMost32; }

  std::string Extras() const {
    std::string extras;
    if (!entry.name_only) {
      extras =
          Extra(kExtraTimestamp,
                Record().Uint8(kTimestampHasModified).Uint32(UnixTime32(entry.modified)).Take());
    }
    if (NeedsZip64()) {
      extras += Extra(kExtraZip64, Record().Uint64(size).Uint64(stored_size).Uint64(offset).Take());
    }
    return extras;
  }

  // The fields that the local header and the directory have in common.
  std::string SharedFields() const {
    const uint16_t flags =
        (entry.is_folder ? 0 : kFlagDescriptor) | (utf8::IsValid(entry.name) ? kFlagUtf8 : 0);
    return Record()
        .Uint16(NeedsZip64() ? kVersionZip64 : kVersionDeflate)
        .Uint16(flags)
        .Uint16(method)
        .Uint32(entry.name_only ? 0 : DosTime(entry.modified))
        .Uint32(checksum)
        .Uint32(NeedsZip64() ? kMost32 : stored_size)
        .Uint32(NeedsZip64() ? kMost32 : size)
        .Uint16(entry.name.size())
        .Uint16(Extras().size())
        .Take();
  }

  std::string LocalHeader() const {
    return Record().Uint32(kLocalHeaderSignature).Take() + SharedFields() + entry.name + Extras();
  }

  std::string Descriptor() const {
    const size_t width = HasLargeContent() ? sizeof(uint64_t) : sizeof(uint32_t);
    return Record()
        .Uint32(kDescriptorSignature)
        .Uint32(checksum)
        .Uint(stored_size, width)
        .Uint(size, width)
        .Take();
  }

  std::string DirectoryRecord() const {
    uint32_t attributes = entry.is_folder ? (S_IFDIR | entry.mode) << 16 | kDosFolderAttribute
                                          : (S_IFREG | entry.mode) << 16;
    // Without attributes the entry is one of no particular system, as the format's own default.
    if (entry.name_only) attributes = entry.is_folder ? kDosFolderAttribute : 0;
    return Record()
        .Uint32(kDirectorySignature)
        .Uint16((entry.name_only ? 0 : kMadeOnUnix) | kVersionDeflate)
        .Bytes(SharedFields())
        .Zeros(6)  // No comment, the first disk, no internal attributes.
        .Uint32(attributes)
        .Uint32(NeedsZip64() ? kMost32 : offset)
        .Bytes(entry.name)
        .Bytes(Extras())
        .Take();
  }

  const ZipEntry& entry;
  uint16_t method = kMethodDeflated;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t stored_size = 0;
  uint32_t checksum = 0;
};

class ChecksumWriter : public Writer {
 public:
  ChecksumWriter(Writer& target, uint32_t& checksum) : target_(target), checksum_(checksum) {}

  Status Write(std::string_view data) override {
    checksum_ = crc32_z(checksum_, reinterpret_cast<const Bytef*>(data.data()), data.size());
    return target_.Write(data);
  }

 private:
  Writer& target_;
  uint32_t& checksum_;
};

std::string End64(uint64_t entry_count, uint64_t directory_size, uint64_t directory_offset) {
  const std::string fields = Record()
                                 .Uint16(kVersionZip64)
                                 .Uint16(kVersionZip64)
                                 .Zeros(8)  // Disk numbers.
                                 .Uint64(entry_count)
                                 .Uint64(entry_count)
                                 .Uint64(directory_size)
                                 .Uint64(directory_offset)
                                 .Take();
  return Record()
      .Uint32(kEnd64Signature)
      .Uint64(fields.size())
      .Bytes(fields)
      .Uint32(kLocator64Signature)
      .Uint32(0)  // The disk and the place of the record above.
      .Uint64(directory_offset + directory_size)
      .Uint32(1)  // The number of disks.
      .Take();
}

// The entry of a file or folder as the file system describes it.
ZipEntry EntryOf(std::string_view name, const FileInfo& info) {
  return {std::string(name), info.IsFolder(), info.mode, info.ModifiedTime().Local()};
}

}  // namespace

Status ZipWriter::CountingWriter::Write(std::string_view data) {
  count += data.size();
  return target.Write(data);
}

Status ZipWriter::Add(const ZipEntry& entry, Reader& content) {
  if (entry.name.size() > kMost16) return Error("zip: name too long");

  // Sizes and checksum are not known yet; a descriptor behind the content has them.
  Member member{.entry = entry, .method = entry.is_folder ? kMethodStored : kMethodDeflated};
  const uint64_t offset = output_.count;
  TRY(output_.Write(member.LocalHeader()));
  member.offset = offset;

  if (!entry.is_folder) {
    const uint64_t start = output_.count;
    DeflateWriter deflater(output_, DeflateWriter::Format::kBare);
    ChecksumWriter summer(deflater, member.checksum);
    member.size = TRY(Copy(summer, content));
    TRY(deflater.Close());
    member.stored_size = output_.count - start;
    TRY(output_.Write(member.Descriptor()));
  }

  directory_ += member.DirectoryRecord();
  ++entry_count_;
  return {};
}

Status ZipWriter::AddStored(const ZipEntry& entry, const StoredMember& stored, Reader& bytes) {
  if (entry.name.size() > kMost16) return Error("zip: name too long");
  if (entry.is_folder) return Error("zip: a folder has no stored bytes");

  // As for any file, the header leaves sizes and checksum to the descriptor behind the content.
  Member member{.entry = entry, .method = stored.method};
  const uint64_t offset = output_.count;
  TRY(output_.Write(member.LocalHeader()));
  member.offset = offset;
  member.size = stored.size;
  member.stored_size = stored.stored_size;
  member.checksum = stored.checksum;
  const uint64_t copied = TRY(Copy(output_, bytes));
  if (copied != stored.stored_size)
    return Errorf(kErrUnexpectedEnd, "zip: {} cut short", entry.name);
  TRY(output_.Write(member.Descriptor()));

  directory_ += member.DirectoryRecord();
  ++entry_count_;
  return {};
}

Status ZipWriter::AddText(const ZipEntry& entry, std::string content) {
  StringReader reader(std::move(content));
  return Add(entry, reader);
}

Status ZipWriter::AddFile(std::string_view name, std::string_view path) {
  const FileInfo info = TRY(Stat(path));
  // Opening a pipe would wait for ever, and a device may never end.
  if (info.type == FileType::kOther) return Errorf("zip: {} is not a regular file", path);

  File file = TRY(File::Open(path));
  return Add(EntryOf(name, info), file);
}

Status ZipWriter::AddTree(std::string_view path, std::string_view prefix, const LeftOut& left_out) {
  if (!TRY(Stat(path)).IsFolder()) return AddFile(JoinPath(prefix, BaseName(path)), path);

  // Others may write below the folder, actions in their data folder for one. A link there is left
  // out rather than followed, and so is a file that has become one since the listing, so that
  // nothing from outside the folder comes into the archive. A pipe, a socket or a device stays out
  // as well: it has no content to keep, and refusing it would let any stray one stop every archive
  // of the folder.
  const auto leave_out = [&](const FolderEntry& entry, std::string_view why) {
    if (left_out) left_out(entry.path, why);
    return WalkStep::kContinue;
  };
  constexpr uint64_t kAnySize = std::numeric_limits<uint64_t>::max();
  return WalkFolder(path, [&](const FolderEntry& entry) -> Result<WalkStep> {
    if (entry.type == FileType::kLink) return leave_out(entry, "a link");
    const std::string relative = TRY(RelativePath(path, entry.path));
    const std::string name = JoinPath(prefix, relative);
    if (entry.IsFolder()) {
      const FileInfo info = TRY(StatLink(entry.path));
      if (!info.IsFolder()) return WalkStep::kSkipFolder;
      StringReader nothing("");
      TRY(Add(EntryOf(name, info), nothing));
      return WalkStep::kContinue;
    }
    Result<SharedFile> file = SharedFile::Open(path, relative, kAnySize);
    if (file.Is(kErrOutsideFolder)) return leave_out(entry, "a link");
    if (file.Is(kErrNotRegularFile)) return leave_out(entry, "not a regular file");
    if (!file) return file.error();
    TRY(Add(EntryOf(name, file->Info()), *file));
    return WalkStep::kContinue;
  });
}

Status ZipWriter::Close() {
  const uint64_t offset = output_.count;
  const uint64_t size = directory_.size();
  ByteWriter end = Record();
  if (entry_count_ >= kMost16 || std::max(offset, size) >= kMost32) {
    end.Bytes(End64(entry_count_, size, offset));
  }
  end.Uint32(kEndSignature)
      .Zeros(4)  // Disk numbers.
      .Uint16(std::min(entry_count_, kMost16))
      .Uint16(std::min(entry_count_, kMost16))
      .Uint32(std::min(size, kMost32))
      .Uint32(std::min(offset, kMost32))
      .Uint16(0);  // No comment.
  return output_.Write(directory_ + end.Data());
}

Status Compress(Writer& target, std::string_view path, const LeftOut& left_out) {
  ZipWriter zip(target);
  TRY(zip.AddTree(path, {}, left_out));
  return zip.Close();
}

}  // namespace velmor::archive
