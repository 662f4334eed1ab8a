#include "services/admin/models/model_operations.h"

#include "fmt/format.h"

namespace velmor::admin {

std::string ModelWithVersion(std::string_view name, int64_t version) {
  if (version <= 1) return std::string(name);
  return fmt::format("{}.{}", name, version);
}

void ModelOperations::Register(const std::string& name, ModelOpeStat entry) {
  const std::lock_guard lock(mutex_);
  entries_[name] = std::move(entry);
}

bool ModelOperations::RegisterIfAbsent(const std::string& name, ModelOpeStat entry) {
  const std::lock_guard lock(mutex_);
  return entries_.try_emplace(name, std::move(entry)).second;
}

void ModelOperations::Unregister(const std::string& name) {
  const std::lock_guard lock(mutex_);
  entries_.erase(name);
}

bool ModelOperations::Has(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  return entries_.contains(name);
}

ModelOpeStat ModelOperations::Get(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  return found == entries_.end() ? ModelOpeStat() : found->second;
}

void ModelOperations::Cancel(const std::string& name) {
  // The lock is held while the download winds down, so that nobody starts on the name meanwhile.
  // The monitor does not need it to see the end: it takes it only afterwards.
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end() || !found->second.download) return;
  found->second.download->Cancel();
  found->second.download->Wait();
  entries_.erase(found);
}

void ModelOperations::Fail(const std::string& name, const Error& error) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return;
  found->second.progress = -1;
  found->second.message = error.Text();
}

Status ModelOperations::Monitor(const std::string& name,
                                std::shared_ptr<http::FileDownload> download, Duration interval) {
  return tasks_.Spawn([this, name, download = std::move(download), interval](const Context&) {
    while (!download->Wait(interval)) {
      const http::FileDownload::Progress progress = download->Current();
      const std::lock_guard lock(mutex_);
      const auto found = entries_.find(name);
      if (found == entries_.end() || found->second.download != download) continue;
      found->second.progress =
          progress.total == 0 ? 0 : static_cast<int64_t>(progress.done * 100 / progress.total);
    }
    const Status outcome = download->Outcome();
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(name);
    if (found == entries_.end()) return;
    if (outcome) {
      entries_.erase(found);
    } else if (found->second.download == download) {
      found->second.progress = -1;
      found->second.message = outcome.error().Text();
    }
  });
}

Status ModelOperations::RunBuild(const std::string& name, std::function<Status()> build) {
  return tasks_.Spawn([this, name, build = std::move(build)](const Context&) {
    const Status built = build();
    if (built) {
      Unregister(name);
    } else {
      Fail(name, built.error());
    }
  });
}

bool ModelOperations::ClaimPackage(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return claimed_packages_.insert(path).second;
}

void ModelOperations::ReleasePackage(const std::string& path) {
  const std::lock_guard lock(mutex_);
  claimed_packages_.erase(path);
}

}  // namespace velmor::admin
