// What the memory account costs each allocation: a block made and freed on a thread without an
// account, and on one with an account, alone and with other threads charging the same account.

#include "base/memory_account.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace velmor {
namespace {

MemoryRoom& Room() {
  static MemoryRoom room(size_t{1} << 40, size_t{1} << 40);
  return room;
}

void AllocateAndFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    auto block = std::make_unique_for_overwrite<char[]>(size);
    benchmark::DoNotOptimize(block.get());
  }
}

void WithoutAccount(benchmark::State& state) { AllocateAndFree(state); }

// The threads of a run share one account, as a request's tasks do.
void WithAccount(benchmark::State& state) {
  static const std::shared_ptr<MemoryAccount> shared = MemoryAccount::Open(Room());
  const MemoryAccount::Scope scope(shared);
  AllocateAndFree(state);
}

BENCHMARK(WithoutAccount)->Arg(64)->Arg(4096);
BENCHMARK(WithAccount)->Arg(64)->Arg(4096);
BENCHMARK(WithAccount)->Arg(64)->Threads(4);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
