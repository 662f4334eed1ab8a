// A hub backup's archive of a repository of 2,000 files and 400 MiB, written and sealed as the
// service does it, against `zip -r -6` of the same tree in the same run, with the peak resident
// memory of the archiving. The aim: at most 1.5 times the program's time, below 32 MB.

#include <benchmark/benchmark.h>

#include <chrono>

#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/random.h"
#include "base/resident_memory.h"
#include "services/admin/backup/backup_archive.h"

namespace velmor::admin {
namespace {

// Twenty folders of a hundred files make the 2,000 files. FileContent numbers them 0 to 1,999, so
// the last, f099.dat in d19, is 19 * 100 + 99.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr uint64_t kTotalBytes = uint64_t{400} << 20;
// The division rounds down: 419,430,400 / 2,000 gives 209,715 bytes a file, which leaves the tree
// 400 bytes short of 400 MiB.
constexpr uint64_t kFileBytes = kTotalBytes / (kFolders * kFilesPerFolder);
// Both the number of iterations registered below and the divisor of the two means, so the two uses
// must stay equal.
constexpr int kIterations = 3;

// Turns a failed status into an exception. main catches none, so a failed step ends the program
// instead of yielding a wrong figure.
void Check(const Status& status) {
  if (!status) throw std::runtime_error(status.error().Text());
}

// Half of each file is random, as compressed media and keys are; the rest is readings as text.
std::string FileContent(const std::string& random_pool, int number) {
  // The start stays below half the pool, 2 MiB, so the 104,857 bytes taken always fit. File 300
  // starts at 2,375,700 - 2,097,152 = 278,548. Neighbouring files overlap in the pool, but zip
  // compresses each entry by itself, so that doesn't shrink the archive.
  std::string content =
      random_pool.substr((number * 7919) % (random_pool.size() / 2), kFileBytes / 2);
  while (content.size() < kFileBytes) {
    // Figures come from the length so far, so lines differ: the first, at 104,857, reads 24.7 with
    // that Id. Whole lines are added, so the resize below cuts the last one.
    content += fmt::format("{{\"KindId\":\"temperature\",\"Data\":\"{}.{}\",\"Id\":{}}}\n",
                           20 + content.size() % 7, content.size() % 10, content.size());
  }
  content.resize(kFileBytes);
  return content;
}

struct Fixture {
  Fixture() : folder(TemporaryFolder::Create("backup-bench-").value()) {
    const std::string random_pool = RandomBytes(4 << 20);
    for (int folder_number = 0; folder_number < kFolders; ++folder_number) {
      const std::string sub = JoinPath(repository(), fmt::format("d{:02}", folder_number));
      Check(MakeFolders(sub));
      for (int file = 0; file < kFilesPerFolder; ++file) {
        Check(WriteFile(JoinPath(sub, fmt::format("f{:03}.dat", file)),
                        FileContent(random_pool, folder_number * kFilesPerFolder + file)));
      }
    }
  }

  std::string repository() const { return folder.Path(kRepositoryName); }

  TemporaryFolder folder;
};

const Fixture& SharedFixture() {
  // Built on the first call, which both benchmarks make before their loops, so making the tree is
  // in neither time.
  static const auto& fixture = *new Fixture();
  return fixture;
}

double zip_seconds = 0;
double archive_seconds = 0;
double archive_peak_megabytes = 0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ArchiveAndSeal(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  const std::string target = fixture.folder.Path("backup.zip");
  // Comes after the fixture, so that the memory used to make the tree doesn't count in the peak.
  Check(ResetPeakResident());
  for ([[maybe_unused]] auto iteration : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      File output = File::Create(target).value();
      archive::ZipWriter zip(output);
      Check(AddZipFiles(zip, fixture.repository(), kRepositoryName,
                        {JoinPath(fixture.repository(), "logs")}));
      Check(AddZipText(zip, kLoomixInfoEntry, R"({"LoomixVersion": "6.2.4"})"));
      // The order matters: the writer puts the archive's directory at the end of the file, so it
      // closes before the file does, and sealing opens the finished archive by its path.
      Check(zip.Close());
      Check(output.Close());
    }
    Check(SealArchive(target));
    // Adding a third of each time leaves the mean: 9, 10 and 11 seconds add up to 10.
    archive_seconds += Seconds(start) / kIterations;
  }
  archive_peak_megabytes = static_cast<double>(PeakResidentBytes()) / (1 << 20);
  state.counters["peak_MB"] = archive_peak_megabytes;
  state.counters["archive_MB"] = static_cast<double>(Stat(target).value().size) / (1 << 20);
  Check(Remove(target));
}

void ZipProgram(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  const std::string target = fixture.folder.Path("program.zip");
  for ([[maybe_unused]] auto iteration : state) {
    // On an existing archive zip updates entries instead of starting anew, which would be other
    // work. The first iteration finds nothing to remove, hence the ignored result.
    Remove(target).Ignore();  // Left by the iteration before.
    const auto start = std::chrono::steady_clock::now();
    const Result<ExitStatus> ran = RunProcess(
        {},
        {{"zip", "-q", "-r", "-6", target, std::string(kRepositoryName)}, fixture.folder.Path()});
    // Two failures are told apart: the program could not be run, or it ran and ended badly.
    Check(ran ? ran->Check() : Status(ran.error()));
    zip_seconds += Seconds(start) / kIterations;
  }
  state.counters["archive_MB"] = static_cast<double>(Stat(target).value().size) / (1 << 20);
  Check(Remove(target));
}

BENCHMARK(ZipProgram)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(ArchiveAndSeal)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace
}  // namespace velmor::admin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using velmor::admin::archive_peak_megabytes;
  using velmor::admin::archive_seconds;
  using velmor::admin::zip_seconds;
  // A mean stays 0 when a filter on the command line leaves its benchmark out, and then there is
  // no ratio to print.
  if (zip_seconds > 0 && archive_seconds > 0) {
    fmt::print(
        "archive and seal: {:.2f} times zip -r -6 (aim: at most 1.5), peak {:.1f} MB "
        "(aim: below 32)\n",
        archive_seconds / zip_seconds, archive_peak_megabytes);
  }
  return 0;
}
