// A folder of JSON records, one file "<id>.json" each, as the admin API keeps user services and
// tokens. Every error message begins with the name of the operation that the caller gives.

#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::apps {

inline constexpr std::string_view kRecordExtension = ".json";
// The most that is read of one record: more than any body that the routes take.
inline constexpr size_t kLargestRecord = size_t{16} << 20;

// Judges a decoded record before it is stored.
using RecordCheck = std::function<Status(const Value& record)>;

// Makes a Value of a request's body. A route hands one that counts what the record holds against
// its request; without one the body is read with json::Parse.
using RecordDecoder = std::function<Result<Value>(std::string_view body)>;

// Counts `bytes` more of a listing's text where the caller keeps it, or fails.
using ListingHold = std::function<Status(size_t bytes)>;

// Any thread may call it. A record is replaced whole, through a scratch file whose name does not
// end in ".json", so that a list or a load never meets half a file; of two writes of one record
// at the same time the later wins.
// Reads one file of a record folder, as the folder's own reads do.
Result<std::string> ReadRecordFile(std::string_view path);

// Who may read the files of a record folder besides the service.
enum class RecordAccess {
  kShared,   // Every account of the host (0644), as for the user services.
  kPrivate,  // The service alone (0600): the records are secrets, such as bearer tokens.
};

class RecordFolder {
 public:
  explicit RecordFolder(std::string folder, RecordAccess access = RecordAccess::kShared)
      : folder_(std::move(folder)), access_(access) {}

  const std::string& Path() const { return folder_; }

  // The regular files "*.json" in the order of their names; a pipe, a socket or a device that
  // somebody put in the folder is passed over, as a folder is. A folder that does not exist has
  // none.
  Result<std::vector<std::string>> Files(std::string_view operation) const;

  // Every record, in the order of their files, as one JSON array; the first that cannot be read or
  // decoded fails the list, as does `hold`, when it is given, failing for the length of a
  // record's text before the listing takes it.
  Result<std::string> List(std::string_view operation, const ListingHold& hold = {}) const;

  // The file as it is stored. A record is read only as a regular file of at most kLargestRecord
  // (ReadRecordFile()), so that a pipe at its name, which nobody fills, holds no request.
  Result<std::string> Read(std::string_view operation, std::string_view id) const;

  // Stores the JSON object `body`, read by `decode`, with "Id" set to a new identifier, and gives
  // that identifier and what was stored. A record whose stored text would be longer than
  // kLargestRecord, which could not be read again, fails as one that cannot be marshalled, and
  // nothing is written.
  Result<std::pair<std::string, std::string>> Create(std::string_view operation,
                                                     std::string_view body,
                                                     const RecordCheck& check,
                                                     const RecordDecoder& decode = {}) const;

  // Stores `body` under `id`, whether or not a record was there. Fails as Create() does.
  Result<std::string> Write(std::string_view operation, std::string_view id, std::string_view body,
                            const RecordCheck& check, const RecordDecoder& decode = {}) const;

  // Fails when there is no such record.
  Status Remove(std::string_view operation, std::string_view id) const;

  // The mode of the folder when it is made: for the service alone when the records are private.
  mode_t FolderMode() const;

  // Of a private folder, closes every record that another account may read (one written so by an
  // earlier version, or by hand) to all but the service; nothing for a shared one.
  Status CloseToOthers(std::string_view operation) const;

 private:
  Result<std::string> FileOf(std::string_view operation, std::string_view id) const;
  // Closes a private record's file to other accounts, when it is there and open to them.
  Status Close(std::string_view operation, const std::string& file) const;

  std::string folder_;
  RecordAccess access_;
};

}  // namespace velmor::apps
