// The model operations under way: a download from the cloud account service or the build of a
// package, at most one for each versioned model name. Every model route asks this table before it
// touches a package; an operation that failed stays in it, with its error, so that the failure can
// be read and the name stays blocked.

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/task.h"
#include "net/http/client/file_download.h"
#include "value/record.h"

namespace velmor::admin {

inline constexpr std::string_view kOperationDownloading = "downloading";
inline constexpr std::string_view kOperationGenerating = "generating";

struct ModelOpeStat {
  std::string operation;
  int64_t progress = 0;  // Percent; -1 once failed.
  std::string message;   // The failure's text.
  // Downloads only.
  std::shared_ptr<http::FileDownload> download;
  // Builds only: the work file and the size that it is expected to reach.
  std::string target_filepath;
  int64_t target_size = 0;

  static constexpr auto kFields =
      Fields(Field("operation", &ModelOpeStat::operation),
             Field("progress", &ModelOpeStat::progress), Field("message", &ModelOpeStat::message));
};

// The model name alone for version 1 or lower, else the name, "." and the version.
std::string ModelWithVersion(std::string_view name, int64_t version);

// The body of the routes that name one model package.
struct ModelOperationRequest {
  std::string name;
  int64_t version = 0;

  std::string Versioned() const { return ModelWithVersion(name, version); }

  static constexpr auto kFields =
      Fields(Field("name", &ModelOperationRequest::name),
             Field("version", &ModelOperationRequest::version).OmitEmpty());
};

// All methods may be called from any thread. It owns the tasks of its operations, which end
// before it does.
class ModelOperations {
 public:
  ModelOperations() = default;
  ModelOperations(const ModelOperations&) = delete;
  ModelOperations& operator=(const ModelOperations&) = delete;
  ~ModelOperations() { tasks_.Stop(); }

  // Puts the entry under the name, replacing any.
  void Register(const std::string& name, ModelOpeStat entry);
  // Puts the entry under the name unless the name has one; false when it had.
  bool RegisterIfAbsent(const std::string& name, ModelOpeStat entry);
  void Unregister(const std::string& name);
  bool Has(const std::string& name) const;
  // A copy of the entry; an empty one when there is none.
  ModelOpeStat Get(const std::string& name) const;
  // Cancels a download of the name, waits until it has ended, and removes its entry; a build is
  // left alone. Other callers wait meanwhile.
  void Cancel(const std::string& name);

  // Marks the entry, when it is still `entry`'s, as failed with `error`.
  void Fail(const std::string& name, const Error& error);

  // Watches a download registered under `name`: its progress every `interval`, then its end. A
  // success removes the entry of the name, a failure marks it.
  Status Monitor(const std::string& name, std::shared_ptr<http::FileDownload> download,
                 Duration interval = std::chrono::seconds(1));

  // Runs `build` in the background: a success removes the entry of `name`, a failure marks it.
  Status RunBuild(const std::string& name, std::function<Status()> build);

  // Holds the package path that a build is to write, from the choice of its name until the
  // build has ended, so that no other build picks the same one meanwhile: two changes of
  // different versions of one model both find the same next version free. False when a running
  // build holds the path already.
  bool ClaimPackage(const std::string& path);
  void ReleasePackage(const std::string& path);

  // Where the downloads run.
  TaskGroup& Tasks() { return tasks_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ModelOpeStat, std::less<>> entries_;
  std::set<std::string, std::less<>> claimed_packages_;
  TaskGroup tasks_;  // Last: its tasks use the rest.
};

}  // namespace velmor::admin
