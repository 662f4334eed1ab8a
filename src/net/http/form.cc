/*
 * Turns request bodies into form values and files. ReadMultipartForm() walks the parts in order
 * and carries two budgets through the loop, one for the text of values and one for files kept in
 * memory. FormFile::Receive() drains a part into memory and moves it to a temporary file once it
 * outgrows what is left, and Open() then reads either store the same way. ReadUrlEncodedForm()
 * claims room for the parsed fields before it parses them.
 */
#include "net/http/form.h"

#include <algorithm>

#include "net/http/media_type.h"

namespace velmor::http {
namespace {

constexpr size_t kValuesLimit = 10 << 20;
constexpr size_t kMaxParts = 1000;
constexpr size_t kReadChunkSize = 32 * 1024;

// What a field of a query costs once parsed, beside its text: its key, its list of values and its
// value each take some fifty to a hundred and thirty bytes, and its piece of the text cut at '&'
// more again while it is parsed.
constexpr size_t kParsedFieldCost = 208;

bool HasType(const Request& request, std::string_view type) {
  const Result<MediaType> given = MediaType::Parse(request.headers.Get("Content-Type"));
  return given && given->type == type;
}

Error FormTooLarge() { return Error(kErrTooLarge, "multipart: message too large"); }

}  // namespace

class FormFile::ContentReader final : public Reader {
 public:
  explicit ContentReader(const FormFile& file) : file_(file) {}

  Result<size_t> Read(std::span<char> buffer) override {
    // Each reader has its own offset, so several can read one file independently. The offset stops
    // at the size, where copy() gives 0; beyond it copy() would throw.
    const size_t count = file_.spool_ ? TRY(file_.spool_->ReadAt(offset_, buffer))
                                      : file_.memory_.copy(buffer.data(), buffer.size(), offset_);
    offset_ += count;
    return count;
  }

 private:
  const FormFile& file_;
  uint64_t offset_ = 0;
};

Result<FormFile> FormFile::Receive(PartHead head, Reader& content, size_t memory_limit) {
  FormFile file;
  file.head_ = std::move(head);
  std::string chunk(kReadChunkSize, '\0');
  // The test is `<=` so that content of exactly the limit stays in memory: with a limit of 100,
  // 100 bytes go round once more and meet the end, while 101 leave the loop. Memory can pass the
  // limit by up to one chunk.
  while (file.memory_.size() <= memory_limit) {
    const size_t count = TRY(content.Read(chunk));
    if (count == 0) return file;
    file.memory_.append(chunk, 0, count);
    file.size_ += count;
  }

  file.spool_ = TRY(File::CreateAnonymous());
  TRY(file.spool_->Write(file.memory_));
  // Swapping with an empty string gives the buffer back, which clear() need not do.
  std::string().swap(file.memory_);
  file.size_ += TRY(Copy(*file.spool_, content));
  return file;
}

std::unique_ptr<Reader> FormFile::Open() const { return std::make_unique<ContentReader>(*this); }

Result<std::string> FormFile::ReadAll() const { return velmor::ReadAll(*Open()); }

Result<const FormFile*> Form::GetFile(std::string_view name) const {
  for (const FormFile& file : files) {
    if (file.Head().name == name) return &file;
  }
  return kErrMissingFile;
}

Result<Form> ReadMultipartForm(Request& request, size_t memory_limit) {
  if (!HasType(request, "multipart/form-data")) return kErrNotMultipart;
  const std::string boundary = TRY(MultipartBoundary(request.headers.Get("Content-Type")));
  MultipartReader parts(request.Body(), boundary);

  Form form;
  size_t room_for_values = memory_limit + kValuesLimit;
  for (size_t count = 0;; ++count) {
    std::optional<PartHead> head = TRY(parts.NextPart());
    if (!head) return form;
    // Nameless parts count too. The end is tested first, so 1000 parts pass and the 1001st fails.
    if (count == kMaxParts) return FormTooLarge();
    if (head->name.empty()) continue;

    if (head->file_name.empty()) {
      Result<std::string> value = ReadAll(parts, room_for_values);
      if (!value) {
        return value.Is(kErrTooLarge) && !request.PassesBodyLimit() ? FormTooLarge()
                                                                    : value.error();
      }
      room_for_values -= value->size();
      form.values.Add(std::move(head->name), std::move(*value));
    } else {
      FormFile file = TRY(FormFile::Receive(std::move(*head), parts, memory_limit));
      // With 100 left, files of 60, 50 and 40 bytes go to memory, a temporary file and memory.
      // What stays in memory is never longer than the limit, so this cannot wrap below zero.
      if (file.InMemory()) memory_limit -= file.Size();
      form.files.push_back(std::move(file));
    }
  }
}

Result<net::Query> ReadUrlEncodedForm(Request& request) {
  if (!HasType(request, kUrlEncodedFormType)) return net::Query();
  const std::string text = TRY(request.ReadBody(kValuesLimit));
  // A body of short fields becomes a hundred times its size: it counts as that before it is made.
  const size_t fields = static_cast<size_t>(std::ranges::count(text, '&')) + 1;
  TRY(request.HoldDecoded(fields * kParsedFieldCost + 2 * text.size()));
  return net::Query::Parse(text);
}

std::string FormValue(const Request& request, const Form& form, std::string_view key) {
  const net::Query query = request.GetQuery();
  // Presence decides, not content: `?key=` gives "" even when the form has a value.
  return query.Has(key) ? query.Get(key) : form.values.Get(key);
}

}  // namespace velmor::http
