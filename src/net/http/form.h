// Forms that clients submit, URL-encoded or with files.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "net/http/multipart.h"
#include "net/http/request.h"
#include "net/query.h"

namespace velmor::http {

inline constexpr ErrorKind kErrMissingFile{"http: no such file"};

// An uploaded file, held in memory or in a temporary file that has no name and so cannot be left
// behind.
class FormFile {
 public:
  // Reads `content` to its end, keeping it in memory if it is no longer than `memory_limit`.
  static Result<FormFile> Receive(PartHead head, Reader& content, size_t memory_limit);

  const PartHead& Head() const { return head_; }
  uint64_t Size() const { return size_; }
  bool InMemory() const { return !spool_; }

  // Reads the content from its start. The reader must not outlive this object.
  std::unique_ptr<Reader> Open() const;
  Result<std::string> ReadAll() const;

 private:
  class ContentReader;

  FormFile() = default;

  PartHead head_;
  uint64_t size_ = 0;
  std::string memory_;
  std::optional<File> spool_;
};

struct Form {
  // The first file of the field `name`. Fails with kErrMissingFile.
  Result<const FormFile*> GetFile(std::string_view name) const;

  net::Query values;  // The parts without a file name.
  std::vector<FormFile> files;
};

// Reads a "multipart/form-data" body; fails with kErrNotMultipart for any other. Files are kept in
// memory up to `memory_limit` together, and beyond it in temporary files. Fails with kErrTooLarge
// when the values alone need 10 MiB more than that, or there are more than 1000 parts.
Result<Form> ReadMultipartForm(Request& request, size_t memory_limit);

// The value of the field `key` as handlers read it: from the URL's query when that has the key,
// else from the form's values.
std::string FormValue(const Request& request, const Form& form, std::string_view key);

// Reads an "application/x-www-form-urlencoded" body of up to 10 MiB, strictly. A body of another
// type is left unread and gives no values. The fields count among the server's held bodies as what
// they become, before they are made, and a form that the room lacks fails with
// kServiceUnavailable, as Request::HoldDecoded() does.
Result<net::Query> ReadUrlEncodedForm(Request& request);

}  // namespace velmor::http
