// A box whose copies share their content until one of them is changed.

#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace velmor {

// Copies may be used from different threads without locking. It counts its owners itself, since
// shared_ptr::use_count() does not order a change after the reads of an owner that has just left.
// A box that was moved from may only be assigned to or destroyed.
template <typename T>
class CopyOnWrite {
 public:
  explicit CopyOnWrite(T content)
      : shared_(std::make_unique<Shared>(std::move(content)).release()) {}
  CopyOnWrite(const CopyOnWrite& other) : shared_(other.shared_.get()) {
    shared_->owners.fetch_add(1, std::memory_order_relaxed);
  }
  CopyOnWrite(CopyOnWrite&&) noexcept = default;
  CopyOnWrite& operator=(CopyOnWrite other) noexcept {
    shared_.swap(other.shared_);
    return *this;
  }

  const T& Get() const { return shared_->content; }

  // The content, copied first if it is shared.
  T& Mutable() {
    if (shared_->owners.load(std::memory_order_acquire) > 1) *this = CopyOnWrite(Get());
    return shared_->content;
  }

  bool operator==(const CopyOnWrite& other) const { return Get() == other.Get(); }

 private:
  struct Shared {
    explicit Shared(T initial) : content(std::move(initial)) {}

    std::atomic<size_t> owners = 1;
    T content;
  };

  struct Leave {
    void operator()(Shared* shared) const {
      if (shared->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::default_delete<Shared>()(shared);
      }
    }
  };

  std::unique_ptr<Shared, Leave> shared_;
};

}  // namespace velmor
