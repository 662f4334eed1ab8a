#include "base/memory_account.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace velmor {
namespace {

size_t RoundUpToGrain(size_t bytes) {
  return (bytes + MemoryRoom::kGrain - 1) / MemoryRoom::kGrain * MemoryRoom::kGrain;
}

}  // namespace

constinit thread_local MemoryAccount* MemoryAccount::current = nullptr;
constinit thread_local size_t MemoryAccount::spare = 0;

MemoryRoom::MemoryRoom(size_t capacity, size_t share) : capacity_(capacity), share_(share) {}

MemoryRoom::~MemoryRoom() = default;

MemoryRoom& MemoryRoom::Process() {
  // Never destroyed: accounts of tasks may still end while the process exits.
  static MemoryRoom& room = *new MemoryRoom(kDefaultCapacity, kDefaultShare);
  return room;
}

void MemoryRoom::Resize(size_t capacity, size_t share) {
  capacity_.store(capacity, std::memory_order_relaxed);
  share_.store(share, std::memory_order_relaxed);
}

bool MemoryRoom::Admits() const { return Reserved() < Capacity() / 8 * 7; }

void MemoryRoom::Reserve(size_t bytes) {
  const size_t now = reserved_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (now > Capacity()) EndLargest();
}

void MemoryRoom::Release(size_t bytes) { reserved_.fetch_sub(bytes, std::memory_order_relaxed); }

void MemoryRoom::Link(MemoryAccount& account) {
  const std::lock_guard lock(mutex_);
  account.next_ = accounts_;
  if (accounts_ != nullptr) accounts_->previous_ = &account;
  accounts_ = &account;
}

void MemoryRoom::Unlink(MemoryAccount& account) {
  const std::lock_guard lock(mutex_);
  if (account.previous_ != nullptr) {
    account.previous_->next_ = account.next_;
  } else {
    accounts_ = account.next_;
  }
  if (account.next_ != nullptr) account.next_->previous_ = account.previous_;
}

// Runs inside an allocation: it takes the room's mutex, which is never held where anything is
// allocated, and allocates nothing itself. An account already ended holds what it holds only until
// its request's next check, so the largest of the others is the next to go.
void MemoryRoom::EndLargest() {
  const std::lock_guard lock(mutex_);
  MemoryAccount* largest = nullptr;
  size_t most = 0;
  for (MemoryAccount* account = accounts_; account != nullptr; account = account->next_) {
    if (account->ended_.load(std::memory_order_relaxed) != MemoryAccount::kLasts) continue;
    const size_t charged = account->Charged();
    if (largest == nullptr || charged > most) {
      largest = account;
      most = charged;
    }
  }
  if (largest != nullptr) largest->End(MemoryAccount::kRoomFull);
}

MemoryAccount::MemoryAccount(MemoryRoom& room, size_t limit) : room_(room), limit_(limit) {
  room_.Link(*this);
}

MemoryAccount::~MemoryAccount() {
  room_.Unlink(*this);
  room_.Release(reserved_.load(std::memory_order_relaxed));
}

std::shared_ptr<MemoryAccount> MemoryAccount::Open(MemoryRoom& room, size_t limit) {
  if (!room.Admits()) return nullptr;
  // Made outside any account, so that its own block is charged to none.
  const Scope outside(nullptr);
  return std::shared_ptr<MemoryAccount>(new MemoryAccount(room, limit != 0 ? limit : room.Share()));
}

MemoryAccount::Scope::Scope(std::shared_ptr<MemoryAccount> account)
    : account_(std::move(account)), previous_(current), previous_spare_(spare) {
  current = account_.get();
  spare = 0;
}

// The thread's spare goes back, and the account stops being current before this scope lets go of
// it, so that the frees of its own end are credited to no account.
MemoryAccount::Scope::~Scope() {
  if (current != nullptr && spare != 0) current->Credit(spare);
  current = nullptr;
  account_.reset();
  current = previous_;
  spare = previous_spare_;
}

std::shared_ptr<MemoryAccount> MemoryAccount::CurrentShared() {
  return current != nullptr ? current->shared_from_this() : nullptr;
}

Status MemoryAccount::Check() const {
  switch (ended_.load(std::memory_order_relaxed)) {
    case kPastShare:
      return Errorf(kErrTooLarge, "request needs more than its share of memory ({} MiB)",
                    limit_ >> 20);
    case kRoomFull:
      return Error(kErrMemoryRoomFull);
    default:
      return {};
  }
}

Status MemoryAccount::CheckCurrent() {
  if (!CurrentEnded()) return {};
  return current->Check();
}

Status MemoryAccount::CheckCurrentFits(size_t bytes) {
  if (current == nullptr) return {};
  if (bytes > current->limit_ || current->Charged() > current->limit_ - bytes) {
    current->End(kPastShare);
  }
  return current->Check();
}

size_t MemoryAccount::Charged() const {
  const int64_t charged = charged_.load(std::memory_order_relaxed);
  return charged > 0 ? static_cast<size_t>(charged) : 0;
}

void MemoryAccount::Credit(size_t bytes) noexcept {
  const auto taken = static_cast<int64_t>(bytes);
  int64_t charged = charged_.load(std::memory_order_relaxed);
  int64_t left = 0;
  do {
    left = charged > taken ? charged - taken : 0;
  } while (!charged_.compare_exchange_weak(charged, left, std::memory_order_relaxed));
  if (reserved_.load(std::memory_order_relaxed) >
      static_cast<size_t>(left) + 2 * MemoryRoom::kGrain) [[unlikely]] {
    Shrink(static_cast<size_t>(left));
  }
}

// Keeps one spare grain above what is charged, and gives the rest back.
void MemoryAccount::Shrink(size_t charged) noexcept {
  const size_t wanted = RoundUpToGrain(charged) + MemoryRoom::kGrain;
  size_t reserved = reserved_.load(std::memory_order_relaxed);
  while (reserved > wanted) {
    if (reserved_.compare_exchange_weak(reserved, wanted, std::memory_order_relaxed)) {
      room_.Release(reserved - wanted);
      return;
    }
  }
}

// The account's reservation follows its highest charge up, a grain at a time; threads that cross a
// grain together each reserve only what the other did not.
void MemoryAccount::Grow(size_t charged) noexcept {
  if (charged > limit_) End(kPastShare);
  size_t peak = peak_.load(std::memory_order_relaxed);
  while (peak < charged && !peak_.compare_exchange_weak(peak, charged, std::memory_order_relaxed)) {
  }
  const size_t wanted = RoundUpToGrain(charged);
  size_t reserved = reserved_.load(std::memory_order_relaxed);
  while (reserved < wanted) {
    if (reserved_.compare_exchange_weak(reserved, wanted, std::memory_order_relaxed)) {
      room_.Reserve(wanted - reserved);
      return;
    }
  }
}

void MemoryAccount::End(Ending why) noexcept {
  int lasts = kLasts;
  ended_.compare_exchange_strong(lasts, why, std::memory_order_relaxed);
}

void* ChargedMalloc(size_t size) noexcept {
  void* block = std::malloc(size);
  MemoryAccount::ChargeBlock(block);
  return block;
}

void* ChargedCalloc(size_t count, size_t size) noexcept {
  void* block = std::calloc(count, size);
  MemoryAccount::ChargeBlock(block);
  return block;
}

void* ChargedRealloc(void* block, size_t size) noexcept {
  if (block == nullptr) return ChargedMalloc(size);
  const size_t before = malloc_usable_size(block);
  void* moved = std::realloc(block, size);
  // A failed realloc keeps the old block, and with it the old charge.
  if (moved == nullptr && size != 0) return nullptr;
  if (MemoryAccount::Current() != nullptr) {
    MemoryAccount::CreditCurrent(before);
    if (moved != nullptr) MemoryAccount::ChargeCurrent(malloc_usable_size(moved));
  }
  return moved;
}

void ChargedFree(void* block) noexcept {
  MemoryAccount::CreditBlock(block);
  std::free(block);
}

char* ChargedStrdup(const char* text) noexcept {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(ChargedMalloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace velmor
