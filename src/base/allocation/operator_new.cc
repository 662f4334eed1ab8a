// The replaceable allocation functions of the whole family (plain, array, aligned, nothrow, sized),
// over malloc, charging each block to the calling thread's memory account.

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/memory_account.h"

namespace {

using velmor::MemoryAccount;

// A size of zero still asks for a byte, since malloc(0) may return null, which AllocateOrThrow
// would take for a failure. The account gets the block and not its size, matching Free, which has
// only the pointer.
void* AllocateOrNull(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  MemoryAccount::ChargeBlock(block);
  return block;
}

void* AllocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept {
  void* block = nullptr;
  // posix_memalign refuses an alignment below the size of a pointer: with 8-byte pointers, 4 is
  // raised to 8.
  const auto bound = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&block, bound, size == 0 ? 1 : size) != 0) return nullptr;
  MemoryAccount::ChargeBlock(block);
  return block;
}

// As the standard asks: on failure the new-handler is called until it gives up.
template <typename Allocate>
void* AllocateOrThrow(Allocate allocate) {
  while (true) {
    if (void* block = allocate()) return block;
    // Fetched anew each time round, since a handler may install another or none. The loop ends
    // with a block or an exception, be it the handler's own or bad_alloc.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Credited first, while the block still exists; after free its memory may already belong to
// another thread. Blocks from malloc and posix_memalign both go back through free.
void Free(void* block) noexcept {
  MemoryAccount::CreditBlock(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return AllocateOrThrow([size] { return AllocateOrNull(size); });
}
void* operator new[](std::size_t size) {
  return AllocateOrThrow([size] { return AllocateOrNull(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow([=] { return AllocateAlignedOrNull(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow([=] { return AllocateAlignedOrNull(size, alignment); });
}

// Goes through the throwing loop so that the new-handler gets its turns here too. Whatever that
// throws is caught, as an exception leaving a noexcept function ends the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow([size] { return AllocateOrNull(size); });
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow([=] { return AllocateAlignedOrNull(size, alignment); });
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return operator new(size, alignment, std::nothrow);
}

// Sizes and alignments are ignored, since Free needs just the pointer. The forms are all defined
// so that a block is credited whichever one a delete expression selects.
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Free(block);
}

// OpenSSL takes its allocation functions only before its first allocation, so they are given to it
// before any constructor of the program's own runs.
__attribute__((constructor(101))) static void ChargeOpenSslAllocations() {
  // The three are replaced together, because a block that was charged has to come back through
  // ChargedFree for the account to balance. The ignored parameters are the caller's file name and
  // line.
  CRYPTO_set_mem_functions(
      [](std::size_t size, const char*, int) { return velmor::ChargedMalloc(size); },
      [](void* block, std::size_t size, const char*, int) {
        return velmor::ChargedRealloc(block, size);
      },
      [](void* block, const char*, int) { velmor::ChargedFree(block); });
}
