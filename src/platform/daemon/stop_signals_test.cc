/*
 * Starts more threads inside RunUntilSignalled than there are processors, lets all of them
 * allocate at once, and compares the allocator's pool count with the processor count.
 */
#include "platform/daemon/stop_signals.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <latch>
#include <memory>
#include <string_view>
#include <thread>

#include "base/task.h"
#include "support/expect.h"

namespace velmor {
namespace {

// The allocator's pools, as it lists them.
size_t AllocatorArenas() {
  // The stream sets text and size when it is closed, so fclose comes before they are read. The
  // buffer comes from malloc and is released with free.
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  malloc_info(0, stream);
  std::fclose(stream);
  const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  size_t count = 0;
  for (size_t at = 0;
       (at = std::string_view(text, size).find("<heap nr=", at)) != std::string_view::npos; ++at) {
    ++count;
  }
  return count;
}

TEST(RunUntilSignalledTest, ThreadsThatAllocateAtOnceShareOnePoolForEachProcessor) {
  const size_t pools = std::max(2U, std::thread::hardware_concurrency());
  size_t arenas = 0;
  EXPECT_OK(RunUntilSignalled([&](const Context&) -> Status {
    // Left to itself the allocator would give each of them a pool.
    const size_t threads_count = 2 * pools + 4;
    // No thread passes the latch before all have allocated, so none can end early and leave its
    // pool to a later one. With 4 processors, 12 threads must share 4 pools.
    std::latch allocated(static_cast<std::ptrdiff_t>(threads_count));
    TaskGroup threads;
    for (size_t i = 0; i < threads_count; ++i) {
      TRY(threads.Spawn([&](const Context&) {
        const auto block = std::make_unique<char[]>(1000);
        allocated.arrive_and_wait();
      }));
    }
    TRY(threads.Wait());
    arenas = AllocatorArenas();
    return {};
  }));
  EXPECT_LE(arenas, pools);
}

}  // namespace
}  // namespace velmor
