#include "net/http/client/request_body.h"

namespace velmor::http {

// One of the two is set, until `only` has been taken.
struct RequestBody::Stream {
  Opener open;
  std::unique_ptr<Reader> only;
};

RequestBody::RequestBody(std::string bytes)
    : bytes_(std::make_shared<const std::string>(std::move(bytes))), length_(bytes_->size()) {}

RequestBody RequestBody::Reopenable(Opener open, std::optional<uint64_t> length) {
  RequestBody body;
  body.stream_ = std::make_shared<Stream>(Stream{.open = std::move(open)});
  body.length_ = length;
  return body;
}

RequestBody RequestBody::Once(std::unique_ptr<Reader> reader, std::optional<uint64_t> length) {
  RequestBody body = Reopenable(nullptr, length);
  body.stream_->only = std::move(reader);
  return body;
}

bool RequestBody::CanOpen() const { return !stream_ || stream_->open || stream_->only; }

bool RequestBody::CanReopen() const { return !stream_ || stream_->open; }

Result<std::unique_ptr<Reader>> RequestBody::Open() const {
  if (!stream_) return std::make_unique<StringReader>(std::string(Bytes()));
  if (stream_->open) return stream_->open();
  if (!stream_->only) return Error("the request body cannot be sent again");
  return std::move(stream_->only);
}

}  // namespace velmor::http
