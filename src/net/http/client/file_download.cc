/*
 * Saves the body of a URL to a file from a task of the caller's group. Start() spawns Run(), whose
 * result goes to Finish(), and both forms of Wait() sleep until Finish() has stored it. The mutex
 * guards the progress and the outcome, which the task writes and other threads read; it is held
 * just for those accesses, not during network or disk calls.
 */
#include "net/http/client/file_download.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/media_type.h"

namespace velmor::http {
namespace {

constexpr size_t kChunk = 64 * 1024;

// The part after the last "/" or "\", as clients of other systems may send either.
std::string_view LastElement(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

}  // namespace

Result<std::string> DownloadFileName(std::string_view url, std::string_view disposition) {
  std::string name;
  if (!disposition.empty()) {
    // A header that does not parse, or has no file name, is passed over for the URL. One that
    // names "..", though, fails the check below with no second try.
    if (const Result<MediaType> parsed = MediaType::Parse(disposition)) {
      name = parsed->Parameter("filename");
    }
  }
  if (name.empty()) name = TRY(net::Url::Parse(url)).Path();
  const std::string_view last = LastElement(name);
  if (!IsPlainName(last)) return Errorf("no file name to save {} as", Quote(last));
  return std::string(last);
}

Result<std::shared_ptr<FileDownload>> FileDownload::Start(TaskGroup& tasks, Client client,
                                                          std::string url, std::string folder,
                                                          FileDownloadLimits limits) {
  // The task's copy of this pointer keeps the download alive even when the caller drops its own.
  // Its context derives from the group's, so the end of that one ends the download too.
  std::shared_ptr<FileDownload> download(new FileDownload(tasks.GetContext().WithCancel()));
  TRY(tasks.Spawn([download, client = std::move(client), url = std::move(url),
                   folder = std::move(folder), limits](const Context&) {
    download->Finish(download->Run(download->context_, client, url, folder, limits));
  }));
  return download;
}

Status FileDownload::Run(const Context& context, const Client& client, const std::string& url,
                         const std::string& folder, const FileDownloadLimits& limits) {
  // The body goes into the file, within the limits' own bound.
  ClientRequest request{.url = url, .reply_limit = kStreamedReplyLimit};
  if (limits.reply_timeout > Duration(0)) request.reply_timeout = limits.reply_timeout;
  StreamedReply reply = TRY(client.Send(context, request));
  if (!reply.IsSuccess()) return Errorf("bad status: {}", reply.StatusText());
  const auto passes = [&limits](uint64_t size) {
    return limits.max_size > 0 && size > limits.max_size;
  };
  // An undeclared length counts as 0, which is never too large; the loop below bounds such a body.
  if (passes(reply.content_length.value_or(0))) {
    return Errorf(kErrTooLarge, "the reply's {} bytes are more than the {} that it may hold",
                  *reply.content_length, limits.max_size);
  }
  const std::string name = TRY(DownloadFileName(url, reply.headers.Get("Content-Disposition")));
  const std::string path = JoinPath(folder, name);
  {
    const std::lock_guard lock(mutex_);
    progress_.total = reply.content_length.value_or(0);
  }
  // A file of that name stays as it is until the whole body has arrived: a failed or cancelled
  // download removes its work file and leaves nothing else behind.
  FileReplacement file = TRY(FileReplacement::Begin(path));
  // A declared length is charged to the disk's room before the first byte.
  TRY(file.Reserve(reply.content_length.value_or(0)));
  std::string buffer(kChunk, '\0');
  uint64_t written = 0;
  while (true) {
    const size_t count = TRY(reply.body->Read(buffer));
    if (count == 0) break;
    // Checked before the write, so that neither the file nor the progress goes beyond the limit.
    // With a limit of 100, reads of 60 and 40 bytes are kept, and one more byte fails.
    if (passes(written + count)) {
      return Errorf(kErrTooLarge, "the reply is more than the {} bytes that it may hold",
                    limits.max_size);
    }
    TRY(file.Write(std::string_view(buffer).substr(0, count)));
    written += count;
    const std::lock_guard lock(mutex_);
    progress_.done = written;
  }
  // Reached only at the body's regular end, since every failure above returns first.
  return file.Commit();
}

void FileDownload::Finish(Status outcome) {
  // A cancel reaches Run() as the error of whatever call it broke off, so the context's own error
  // takes its place. A success stays one even if the cancel came late, since the file is already
  // saved.
  if (!outcome && context_.Done()) outcome = context_.Check();
  const std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
  ended_.notify_all();
}

FileDownload::Progress FileDownload::Current() const {
  const std::lock_guard lock(mutex_);
  return progress_;
}

bool FileDownload::Wait(Duration limit) const {
  std::unique_lock lock(mutex_);
  // The predicate covers wake-ups without cause and an end that came before the wait.
  return ended_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
}

void FileDownload::Wait() const {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return outcome_.has_value(); });
}

Status FileDownload::Outcome() const {
  const std::lock_guard lock(mutex_);
  // Asked too early, it gives an error and does not block.
  return outcome_.value_or(Status(Error("the download has not ended")));
}

void FileDownload::Cancel() { context_.Cancel(); }

}  // namespace velmor::http
