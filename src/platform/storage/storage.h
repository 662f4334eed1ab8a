// Small records as opaque bodies under text identifiers. A DSN, "driver(parameters)/path", says
// where they are kept. One "/" is the separator, so an absolute path shows two.
//
//   file(.json)//var/triggers            a folder with a file for each entry, with that extension
//   zip//var/actions.zip                 the members of an archive, read-only
//   sqlite3(Table,Id,Body)//var/hub.db   a table, made when missing; by default Storage(Id,Body)
//   mysql(Table,Id,Body)/me@tcp(db)/hub  the same in a table that exists already

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/json.h"

namespace velmor::storage {

inline constexpr ErrorKind kErrDuplicateId{"duplicate id"};
inline constexpr ErrorKind kErrNotImplemented{"not implemented"};

// The most that an entry of a folder or an archive may hold, as much as one request may send: a
// listing reads every entry, and each of them must be readable by all who list. A folder refuses
// to store more, and an entry that holds more (put there by hand or by an archive) fails its reads
// with kErrTooLarge.
inline constexpr size_t kLargestFileEntry = size_t{8} << 20;

struct ListItem {
  std::string id;
  std::string body;

  bool operator==(const ListItem&) const = default;
};

// Gives the new body of an entry from its stored one. Its failure changes nothing.
using Edit = std::function<Result<std::string>(std::string body)>;

// All methods may be called from any thread. Destroying a store closes it. Each change holds its
// entry, against every store of the same folder or table in this process, from its check to its
// write, so that a change that is answered done is there: an update never makes again an entry
// that a deletion removed meanwhile, and a creation never replaces one.
class Storage {
 public:
  virtual ~Storage() = default;

  // In the order of file names, of the archive, or as the database gives them.
  virtual Result<std::vector<std::string>> ListIds() const = 0;
  virtual Result<std::vector<ListItem>> List() const = 0;

  // Fails with kErrNotFound.
  virtual Result<std::string> Read(std::string_view id) const = 0;

  // Fails with kErrDuplicateId.
  virtual Status Create(std::string_view id, std::string_view body) = 0;

  // A missing entry is kErrNotFound in a folder, and no error in a database.
  virtual Status Update(std::string_view id, std::string_view body) = 0;
  virtual Status Delete(std::string_view id) = 0;

  virtual Status Upsert(std::string_view id, std::string_view body) = 0;

  // Reads the entry, gives its body to `edit` and stores what that gives, with no other change of
  // the entry in this process between the read and the write. Gives the stored body. Fails with
  // kErrNotFound, and with the error of `edit`, changing nothing.
  virtual Result<std::string> Modify(std::string_view id, const Edit& edit) {
    static_cast<void>(id), static_cast<void>(edit);
    return Error(kErrNotImplemented);
  }

  // A number that is no longer the one it gave last once anything has been committed to the
  // store since, through this object or any other, in this process or another. Lets a reader keep
  // what it read for as long as the store stays as it was. Fails with kErrNotImplemented where the
  // store cannot tell: only a SQLite table can.
  virtual Result<uint64_t> Generation() const { return Error(kErrNotImplemented); }
};

Result<std::unique_ptr<Storage>> Open(std::string_view dsn);

// These two store `data` as compact JSON, and give the body that was stored.
template <typename T>
Result<std::string> CreateJson(Storage& storage, std::string_view id, const T& data) {
  std::string body = TRY(json::Encode(data), "failed to marshal");
  TRY(storage.Create(id, body));
  return body;
}

// Decodes the entry into a T, lets `change` change it, and stores it again as compact JSON, all
// as one Modify(). Gives the stored body.
template <typename T, typename Change>
Result<std::string> ModifyJson(Storage& storage, std::string_view id, Change change) {
  return storage.Modify(id, [&change](std::string body) -> Result<std::string> {
    T data{};
    TRY(json::DecodeInto(body, data), "failed to unmarshal");
    TRY(change(data));
    return TRY(json::Encode(data), "failed to marshal");
  });
}

template <typename T>
Result<std::string> UpdateJson(Storage& storage, std::string_view id, const T& data) {
  std::string body = TRY(json::Encode(data), "failed to marshal");
  TRY(storage.Update(id, body));
  return body;
}

// Decodes the entry over `data`, and gives its body.
template <typename T>
Result<std::string> ReadJson(const Storage& storage, std::string_view id, T& data) {
  std::string body = TRY(storage.Read(id));
  TRY(json::DecodeInto(body, data), "failed to unmarshal");
  return body;
}

}  // namespace velmor::storage
