/*
 * Builds a form as a list of segments, prepared bytes each followed by at most one file, and sends
 * it by reading them in turn. parts_ writes into pending_, and EndSegment() cuts that off where a
 * file's content belongs. A form of one field and one file gives two segments: the field and the
 * file's header with its path, then the closing bytes without one.
 */
#include "net/http/client/form_body.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/media_type.h"

namespace velmor::http {
namespace {

// A line break in one of these would begin a header line of its own.
Status CheckOneLine(std::initializer_list<std::string_view> texts) {
  for (const std::string_view text : texts) {
    if (Contains(text, '\r') || Contains(text, '\n')) {
      return Errorf("line break in form part header: {}", Quote(text));
    }
  }
  return {};
}

}  // namespace

// Has one file open at a time.
class FormBody::SegmentReader : public Reader {
 public:
  explicit SegmentReader(std::shared_ptr<const std::vector<Segment>> segments)
      : segments_(std::move(segments)) {}

  Result<size_t> Read(std::span<char> buffer) override {
    for (; index_ < segments_->size(); ++index_) {
      const Segment& segment = (*segments_)[index_];
      // copy() gives 0 once position_ has reached the end of the bytes, and only then comes the
      // file's turn. position_ never passes that end, where copy() would throw.
      if (const size_t count = segment.bytes.copy(buffer.data(), buffer.size(), position_)) {
        position_ += count;
        return count;
      }
      if (!segment.path.empty()) {
        if (!file_) file_.emplace(TRY(OpenRegularFile(segment.path)));
        if (const size_t count = TRY(file_->Read(buffer))) return count;
      }
      position_ = 0;
      file_.reset();
    }
    return 0;
  }

 private:
  std::shared_ptr<const std::vector<Segment>> segments_;
  size_t index_ = 0;
  size_t position_ = 0;  // In the segment's bytes.
  std::optional<File> file_;
};

Status FormBody::AddField(std::string_view name, std::string_view value) {
  TRY(CheckOneLine({name}));
  TRY(parts_.BeginField(name));
  return parts_.Write(value);
}

Status FormBody::AddFile(std::string_view name, const FormFile& file) {
  const FileInfo info = TRY(Stat(file.path), "failed to get file stat");
  if (!info.IsRegular()) {
    return Errorf(kErrNotRegularFile, "open {}: not a regular file", file.path);
  }
  const std::string file_name = file.file_name.empty() ? BaseName(file.path) : file.file_name;
  const std::string type = file.content_type.empty() ? TypeOfFile(file.path) : file.content_type;
  TRY(CheckOneLine({name, file_name, type}));
  TRY(parts_.BeginFile(name, file_name, type));

  EndSegment(file.path);
  length_ += info.size;
  return {};
}

Result<RequestBody> FormBody::Finish() {
  TRY(parts_.Finish());
  EndSegment("");
  // Shared and const, so that each reader keeps just its own place and the body can be opened
  // again.
  const auto segments = std::make_shared<const std::vector<Segment>>(std::move(segments_));
  return RequestBody::Reopenable([segments] { return std::make_unique<SegmentReader>(segments); },
                                 length_);
}

void FormBody::EndSegment(std::string path) {
  // Counted before the exchange empties pending_, which stays the same object because parts_ goes
  // on writing into it.
  length_ += pending_.Text().size();
  segments_.push_back({std::exchange(pending_, {}).Take(), std::move(path)});
}

}  // namespace velmor::http
