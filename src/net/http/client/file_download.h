// Downloads that run in the background into a folder, and can be watched and cancelled.
//
//   std::shared_ptr<FileDownload> download = TRY(FileDownload::Start(tasks, client, url, folder));
//   while (!download->Wait(context, 1s)) Report(download->Progress());

#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/task.h"
#include "net/http/client/client.h"

namespace velmor::http {

// The name that a download from `url` is saved as: the file name of the reply's
// "Content-Disposition" when it has one, else the last element of the URL's path; of either only
// the last path element counts. Fails for an empty name, ".", "..".
Result<std::string> DownloadFileName(std::string_view url, std::string_view disposition);

// What a download may cost beyond the client's own options (its redirects, its minimum rate).
struct FileDownloadLimits {
  // The wait for the head of the reply (ClientRequest::reply_timeout); zero is no limit.
  Duration reply_timeout = Duration(0);
  // The most that the body may hold: a larger declared length fails before anything is written,
  // and a body that grows past it fails with kErrTooLarge once it does. Zero is no limit.
  uint64_t max_size = 0;
};

// Any thread may use it.
class FileDownload {
 public:
  struct Progress {
    uint64_t total = 0;  // 0 while the size is not known.
    uint64_t done = 0;
  };

  // Fetches `url` in a task of `tasks` and saves the body in `folder` under DownloadFileName(),
  // replacing a file of that name only once the whole body is there. A reply outside 200 to 299
  // fails with "bad status: 404 Not Found". A failed or cancelled download leaves the folder as it
  // was. Fails only when no task can be started.
  static Result<std::shared_ptr<FileDownload>> Start(TaskGroup& tasks, Client client,
                                                     std::string url, std::string folder,
                                                     FileDownloadLimits limits = {});

  Progress Current() const;

  // Waits up to `limit` for the end, and gives whether it has come.
  bool Wait(Duration limit) const;
  // Waits for the end however long it takes.
  void Wait() const;

  // The outcome once ended: success, the failure, or kErrCanceled.
  Status Outcome() const;

  // Stops the transfer; Wait() then returns soon.
  void Cancel();

 private:
  explicit FileDownload(CancelableContext context) : context_(std::move(context)) {}
  Status Run(const Context& context, const Client& client, const std::string& url,
             const std::string& folder, const FileDownloadLimits& limits);
  void Finish(Status outcome);

  CancelableContext context_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  Progress progress_;
  std::optional<Status> outcome_;
};

}  // namespace velmor::http
