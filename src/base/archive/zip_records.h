// The records at the end of a zip archive, which say where its directory lies, and a count of the
// directory's entries that holds none of them: what the readers share before they trust an archive.

#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::archive {

// Reads an archive's bytes at an offset, as File::ReadAt() does, without moving any position.
using ReadAtFunction = std::function<Result<size_t>(uint64_t offset, std::span<char> buffer)>;

// What a 32-bit size or offset holds when the real one is in a Zip64 record.
inline constexpr uint64_t kMost32 = 0xFFFFFFFF;

// kErrBadEntry, for records that do not hold together.
Error Damaged(std::string_view what);

// Exactly `count` bytes from `offset`. Fails with kErrBadEntry when the archive ends before.
Result<std::string> ReadBytesAt(const ReadAtFunction& read, uint64_t offset, size_t count);

struct DirectoryPlace {
  uint64_t offset = 0;  // Of the directory, and its size, as the end records state them.
  uint64_t size = 0;
  uint64_t count = 0;  // Of the entries, as stated.
  // From here to the end of the archive lies every record that a reader which trusts the end
  // records could take for one of the directory's.
  uint64_t records_from = 0;
};

// Reads the end records of the archive of `size` bytes, Zip64 included. Fails with kErrNotZip when
// there are none, and with kErrBadEntry when they do not hold together.
Result<DirectoryPlace> FindDirectory(const ReadAtFunction& read, uint64_t size);

// kErrTooLarge, for an archive whose directory has more than `max_entries` entries.
Error TooManyEntries(uint64_t max_entries);

// Fails with TooManyEntries() when the archive's directory may hold more than `max_entries`
// entries, counting what could start one wherever a reader might look for it, whatever the end
// records state; so a reader that gathers the whole directory before it gives the first entry
// gathers no more. Reads the directory once and holds none of it. Fails as FindDirectory() does.
Status CheckEntryCount(const ReadAtFunction& read, uint64_t size, uint64_t max_entries);

}  // namespace velmor::archive
