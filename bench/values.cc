// What values cost on the road of a reading: a posted reading read from JSON and written again,
// and the headers of a bus message read from msgpack. Beside the time, each benchmark counts the
// allocations of one iteration.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "value/json.h"
#include "value/msgpack.h"

// The compiler takes the replaced operators below, once inlined, for a mismatch of new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<size_t> allocations = 0;

}  // namespace

void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t /*size*/) noexcept { std::free(block); }

namespace velmor {
namespace {

// As a device manager posts it: short names, a long identifier and a time stamp.
constexpr std::string_view kReading =
    R"({"AreaId":"area","LayerId":"watched","KindId":"kind","VirtualDeviceId":"binding",)"
    R"("PhysicalDeviceId":"0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b",)"
    R"("Timestamp":"2024-05-01T12:04:05.12+09:00","DataId":"id","DataType":"int","Data":"21"})";

// Counts the allocations of each iteration of the loop that it wraps.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state)
      : state_(state), start_(allocations.load(std::memory_order_relaxed)) {}
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  ~AllocationCount() {
    const size_t spent = allocations.load(std::memory_order_relaxed) - start_;
    state_.counters["allocations"] =
        static_cast<double>(spent) / static_cast<double>(state_.iterations());
  }

 private:
  benchmark::State& state_;
  size_t start_;
};

void ParseReading(benchmark::State& state) {
  const AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(kReading));
}
BENCHMARK(ParseReading);

void DecodeReadingAsObject(benchmark::State& state) {
  const AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(json::Decode<Object>(kReading));
}
BENCHMARK(DecodeReadingAsObject);

void EncodeReading(benchmark::State& state) {
  const Value reading = json::Parse(kReading).value();
  const AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(json::Encode(reading));
}
BENCHMARK(EncodeReading);

void DecodeHeaders(benchmark::State& state) {
  const std::string headers = msgpack::Encode(Object{{"Method", "POST"},
                                                     {"Path", "/doverin/action"},
                                                     {"ContentType", "application/json"},
                                                     {"Stream", 12345},
                                                     {"Values", Object{{"Method", "POST"}}}})
                                  .value();
  const AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(msgpack::Decode(headers));
}
BENCHMARK(DecodeHeaders);

void CopyReading(benchmark::State& state) {
  const Value reading = json::Parse(kReading).value();
  const AllocationCount count(state);
  for (auto _ : state) {
    Value copy = reading;
    copy.Set("Data", "22");
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(CopyReading);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
