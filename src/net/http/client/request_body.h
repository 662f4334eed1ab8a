// What a client sends as the body of a request: bytes in memory, or a stream.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/io.h"
#include "base/result.h"

namespace velmor::http {

// Cheap to copy. A body may be needed more than once: for a redirect, a retry, or when a kept
// connection turns out to be dead.
class RequestBody {
 public:
  using Opener = std::function<Result<std::unique_ptr<Reader>>()>;

  // No body.
  RequestBody() = default;

  RequestBody(std::string bytes);  // NOLINT(google-explicit-constructor): `.body = text`

  // A stream that `open` starts from its beginning each time. Without a length it is sent in
  // chunks; with one, a stream of another length fails the request.
  static RequestBody Reopenable(Opener open, std::optional<uint64_t> length = std::nullopt);

  // A stream that can be sent only once, by this body or a copy of it.
  static RequestBody Once(std::unique_ptr<Reader> reader,
                          std::optional<uint64_t> length = std::nullopt);

  bool IsStream() const { return stream_ != nullptr; }

  // The bytes of a body in memory; empty for a stream.
  std::string_view Bytes() const { return bytes_ ? *bytes_ : std::string_view(); }

  // 0 for no body, and nothing for a stream of unknown length.
  std::optional<uint64_t> Length() const { return length_; }

  // Whether Open() can give the whole body (again).
  bool CanOpen() const;

  // Whether Open() can give the whole body any number of times.
  bool CanReopen() const;

  Result<std::unique_ptr<Reader>> Open() const;

 private:
  struct Stream;

  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<Stream> stream_;
  std::optional<uint64_t> length_ = 0;
};

}  // namespace velmor::http
