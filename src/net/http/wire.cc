/*
 * Reads HTTP messages by feeding Beast's incremental parser from a BufferedReader, and writes
 * chunks. ReadHead() has to come first: it runs Advance() until the head is complete, refuses
 * ambiguous framing, and settles how the body ends. Read() then follows that choice. Only chunked
 * bodies go on through the parser; counted ones and those that last until the connection closes
 * are read straight from the input. Bytes are skipped in the input only as they are used, so the
 * next message stays there untouched.
 */
#include "net/http/wire.h"

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <limits>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor::http {
namespace {

namespace beast = boost::beast;

// Beast gives a version as major times ten plus minor, so 1.1 is 11.
constexpr int kVersion10 = 10;
// For a chunk's size line, and for the trailer.
constexpr size_t kChunkHeadLimit = 16 * 1024;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// Of the codings, only chunked alone is read; a message that two programs could frame differently
// might smuggle another one past a proxy.
bool IsFramedPlainly(const MessageHead& head) {
  if (!head.headers.Has("Transfer-Encoding")) return true;
  const std::vector<std::string_view> codings = head.headers.GetAll("Transfer-Encoding");
  // "gzip, chunked" is refused, and so are two Transfer-Encoding fields, or chunked in an HTTP/1.0
  // message.
  return codings.size() == 1 && EqualsIgnoreCase(codings.front(), "chunked") && !head.is_http_1_0;
}

}  // namespace

Result<std::optional<uint64_t>> DeclaredLength(const Headers& headers) {
  if (!headers.Has("Content-Length")) return std::nullopt;
  if (headers.Has("Transfer-Encoding")) {
    return Error(kErrMalformedMessage, "a Content-Length beside a Transfer-Encoding");
  }
  // The list takes in repeated fields and comma-separated values alike: "5, 5" declares 5, while
  // "5, 6" fails below.
  const std::vector<std::string_view> lengths = headers.GetList("Content-Length");
  if (lengths.empty()) return Error(kErrMalformedMessage, "an empty Content-Length");
  std::optional<uint64_t> length;
  for (const std::string_view text : lengths) {
    // Checking for digits first refuses a sign, as in "+5", whatever ParseInt() would make of it.
    const std::optional<uint64_t> number =
        IsAllDigits(text) ? ToOptional(ParseInt<uint64_t>(text)) : std::nullopt;
    if (!number) return Errorf(kErrMalformedMessage, "invalid Content-Length: {}", text);
    if (length && *length != *number) {
      return Errorf(kErrMalformedMessage, "two different Content-Length: {} and {}", *length,
                    *number);
    }
    length = *number;
  }
  return length;
}

// What the library's parsers of requests and of replies have in common.
class MessageReader::Parser {
 public:
  virtual ~Parser() = default;

  // Parses the next element of the message, and gives the number of bytes used.
  virtual size_t Put(std::string_view input, beast::error_code& failure) = 0;

  MessageHead head;
  std::optional<uint64_t> length;
  bool head_done = false;
  bool message_done = false;
  bool is_chunked = false;
  // It points into the buffer of the current Read(), and shrinks from the front as content is
  // copied.
  std::span<char> room;  // Where the content of chunks goes.
};

template <bool kIsRequest>
class MessageReader::ParserOf final : public Parser, beast::http::basic_parser<kIsRequest> {
  using ErrorCode = beast::error_code;
  using Text = beast::string_view;

 public:
  explicit ParserOf(bool without_body) {
    // Beast's default limits would turn away large messages. Here the head is bounded by the
    // size_limit of ReadHead() instead, and the body is left to the caller.
    this->header_limit(std::numeric_limits<uint32_t>::max());
    this->body_limit(std::numeric_limits<uint64_t>::max());
    this->skip(without_body);
  }

  size_t Put(std::string_view input, ErrorCode& failure) override {
    const size_t used = this->put(boost::asio::const_buffer(input.data(), input.size()), failure);
    // These getters have an answer only once the header is parsed. head_done changes after put()
    // returns, so on_field_impl() still sees it false for every field of the head, and true for
    // trailers.
    if (!failure && !head_done && this->is_header_done()) {
      head_done = true;
      head.keep_alive = this->keep_alive();
      is_chunked = this->chunked();
      if (const auto declared = this->content_length()) length = *declared;
    }
    message_done = this->is_done();
    return used;
  }

 private:
  void on_request_impl(beast::http::verb /*known_method*/, Text method, Text target, int version,
                       ErrorCode& /*failure*/) override {
    // The texts point into the parser's input, so they are copied into the head. Using the text of
    // the method rather than Beast's enum keeps methods that Beast does not know.
    head.method = View(method);
    head.target = View(target);
    head.is_http_1_0 = version == kVersion10;
  }

  void on_response_impl(int status, Text /*reason*/, int version, ErrorCode& /*failure*/) override {
    head.status = status;
    head.is_http_1_0 = version == kVersion10;
  }

  void on_field_impl(beast::http::field /*known_name*/, Text name, Text value,
                     ErrorCode& /*failure*/) override {
    if (!head_done) head.headers.Add(View(name), View(value));  // Trailers are dropped.
  }

  size_t on_chunk_body_impl(uint64_t /*remaining*/, Text content, ErrorCode& /*failure*/) override {
    // Taking less than was offered is fine: with room for 4 bytes and "abcdef" at hand, 4 are
    // used, and "ef" stays in the input for the next call.
    const size_t count = View(content).copy(room.data(), room.size());
    room = room.subspan(count);
    return count;
  }

  // A body that is not chunked needs no parsing, and is read past the parser.
  size_t on_body_impl(Text /*content*/, ErrorCode& /*failure*/) override { return 0; }
  void on_body_init_impl(const boost::optional<uint64_t>& /*length*/,
                         ErrorCode& /*failure*/) override {}
  void on_chunk_header_impl(uint64_t /*size*/, Text /*extensions*/,
                            ErrorCode& /*failure*/) override {}
  void on_header_impl(ErrorCode& /*failure*/) override {}
  void on_finish_impl(ErrorCode& /*failure*/) override {}
};

MessageReader::MessageReader(BufferedReader& input, Kind kind) : input_(input) {
  if (kind == kRequest) {
    parser_ = std::make_unique<ParserOf<true>>(false);
  } else {
    // A reply to HEAD may declare a length or chunks although no body follows, so the parser has
    // to be told to expect none.
    parser_ = std::make_unique<ParserOf<false>>(kind == kReplyToHead);
  }
}

// Defined here because unique_ptr needs the complete Parser to delete it, and the header only
// declares that class.
MessageReader::~MessageReader() = default;

// Feeds the parser until it has a whole element, and gives the number of bytes that took.
Result<size_t> MessageReader::Advance(size_t size_limit) {
  size_t total = 0;
  size_t wanted = 1;
  while (true) {
    if (total + wanted > size_limit) return Error(kErrTooLarge, "header too large");
    // Peek() may give more than was wanted, so the cut keeps the parser from using bytes past the
    // limit. The check above ensures that the cut leaves at least `wanted` bytes; fewer therefore
    // means that the input has ended.
    const std::string_view available = TRY(input_.Peek(wanted)).substr(0, size_limit - total);
    if (available.size() < wanted) return kErrUnexpectedEnd;

    beast::error_code failure;
    const size_t used = parser_->Put(available, failure);
    // Even when the parser needs more it may have used a part, such as the start line, which must
    // not be fed to it again.
    input_.Skip(used);
    total += used;
    if (!failure) return total;
    if (failure != beast::http::error::need_more) {
      return Errorf(kErrMalformedMessage, "malformed HTTP message: {}", failure.message());
    }
    // Asks for one byte beyond those the parser could not use. If it used 4 of 10, the other 6
    // were not enough, so the next round waits for 7.
    wanted = available.size() - used + 1;
  }
}

// The limit covers the whole head, as each round takes its bytes off it. Call this once: the head
// is moved out of the parser at the end.
Result<MessageHead> MessageReader::ReadHead(size_t size_limit) {
  while (!parser_->head_done) size_limit -= TRY(Advance(size_limit));
  // Called for its checks alone; the length itself comes from the parser.
  TRY(DeclaredLength(parser_->head.headers));
  if (!IsFramedPlainly(parser_->head)) {
    return Error(kErrMalformedMessage, "unsupported transfer encoding");
  }

  length_ = parser_->length;
  remaining_ = length_.value_or(0);
  // Tested before the others because a message can declare a length or chunks and still have no
  // body. If no case applies, the body lasts until the connection closes.
  if (parser_->message_done) {
    framing_ = Framing::kFinished;
  } else if (parser_->is_chunked) {
    framing_ = Framing::kChunked;
  } else if (length_) {
    framing_ = Framing::kCounted;
  }
  return std::move(parser_->head);
}

Result<size_t> MessageReader::Read(std::span<char> buffer) {
  // An empty buffer must not get as far as ReadChunked(), whose loop waits for some of the room to
  // be filled.
  if (buffer.empty() || framing_ == Framing::kFinished) return 0;
  if (framing_ == Framing::kCounted) return ReadCounted(buffer);
  if (framing_ == Framing::kChunked) return ReadChunked(buffer);
  return input_.Read(buffer);
}

Result<size_t> MessageReader::ReadCounted(std::span<char> buffer) {
  const size_t count =
      TRY(input_.Read(buffer.first(std::min<uint64_t>(buffer.size(), remaining_))));
  // Neither the buffer nor remaining_ is zero here, so reading nothing means that the input ended
  // before the declared length.
  if (count == 0) return kErrUnexpectedEnd;
  remaining_ -= count;
  if (remaining_ == 0) framing_ = Framing::kFinished;
  return count;
}

Result<size_t> MessageReader::ReadChunked(std::span<char> buffer) {
  parser_->room = buffer;
  // Size lines bring no content, so the loop goes on until some bytes are copied or the message is
  // done. For "5\r\nhello\r\n" the first round takes the size line and the second copies "hello".
  // A result of 0 therefore means the end of the body.
  while (parser_->room.size() == buffer.size() && !parser_->message_done) {
    TRY(Advance(kChunkHeadLimit));
  }
  if (parser_->message_done) framing_ = Framing::kFinished;
  return buffer.size() - parser_->room.size();
}

void AppendChunk(std::string& wire, std::string_view data) {
  // An empty chunk would be written with size 0, which ends the body; that is left to kLastChunk.
  // Sizes are hexadecimal, so 26 bytes begin with "1a".
  if (!data.empty()) wire.append(fmt::format("{:x}\r\n", data.size())).append(data).append("\r\n");
}

}  // namespace velmor::http
