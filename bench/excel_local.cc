// Adding 1,000 rows to a workbook of 100,000 rows and 10 columns through WriteToExcelLocal, against
// the floor of merely unpacking and repacking every entry of that workbook.

#include <benchmark/benchmark.h>

#include "automation/components/registration.h"
#include "automation/engine/manager.h"
#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/io.h"
#include "base/numbers.h"
#include "base/resident_memory.h"
#include "base/text.h"
#include "base/xlsx/workbook.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr int64_t kRows = 100'000;
constexpr int64_t kColumns = 10;
constexpr int64_t kAddedRows = 1000;

void Check(const Status& status) {
  if (!status) throw std::runtime_error(status.error().Text());
}

// One row of ten cells: four integers, three fractions and three texts. Row 7 begins 70, 1.0,
// "reading 7", 73.
std::vector<xlsx::Cell> SampleRow(int64_t number) {
  std::vector<xlsx::Cell> cells;
  for (int64_t column = 0; column < kColumns; ++column) {
    // Exactly one of the three conditions holds for a column, so each pass adds one cell and the
    // cells stay in column order.
    if (column % 3 == 0) cells.emplace_back(number * kColumns + column);
    if (column % 3 == 1) cells.emplace_back(static_cast<double>(number) / 7);
    if (column % 3 == 2) cells.emplace_back("reading " + std::to_string(number));
  }
  return cells;
}

struct Fixture {
  Fixture() : folder(TemporaryFolder::Create().value()) {
    xlsx::Workbook book = xlsx::Workbook::New();
    // Rows and columns of the sheet count from 1, hence the loop's bounds and the 1 for the first
    // column.
    for (int64_t row = 1; row <= kRows; ++row) Check(book.SetRow("Sheet1", row, 1, SampleRow(row)));
    Check(book.Save(original()));
  }

  std::string original() const { return folder.Path("original.xlsx"); }
  std::string target() const { return folder.Path("book.xlsx"); }
  // Writes a fresh copy of the original, which no benchmark changes. Without it the second
  // iteration would add to 101,000 rows, the third to 102,000.
  void Restore() const { Check(WriteFile(target(), ReadFile(original()).value())); }

  TemporaryFolder folder;
};

const Fixture& SharedFixture() {
  static const auto& fixture = *new Fixture();
  return fixture;
}

double PeakMegabytes() { return static_cast<double>(PeakResidentBytes()) / (1 << 20); }

void ResetPeak() { Check(ResetPeakResident()); }

void AddRows(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  ManagerOptions options;
  options.action_folder = fixture.folder.Path();
  if (!LoadPackage(options)) return state.SkipWithError("failed to prepare the engine");
  Manager engine(std::move(options));

  List rows;
  for (int64_t row = 0; row < kAddedRows; ++row) {
    List cells;
    for (const xlsx::Cell& cell : SampleRow(kRows + row)) {
      std::visit(
          [&](const auto& value) {
            // The visitor must compile for the empty alternative too, which has no value to pass
            // on. SampleRow makes no empty cells; if it did, they would be dropped here and the
            // later cells would move left.
            if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) {
              cells.emplace_back(value);
            }
          },
          cell);
    }
    rows.emplace_back(std::move(cells));
  }
  const std::string action =
      json::Encode(
          Object{{"Components", List{Object{{"Kind", "WriteToExcelLocal"},
                                            {"Properties", Object{{"Filename", fixture.target()},
                                                                  {"WriteMode", "AddRows"},
                                                                  {"StartRow", 1}}}}}}})
          .value();
  // Must be in the engine's action folder before the first run, which asks for the action by the
  // name Bench.
  Check(WriteFile(fixture.folder.Path("Bench.acs"), action));
  const RunRequest request{.action = {"Bench"}, .input = NewPayload(std::move(rows))};

  // Comes after the fixture and the rows are made, since building a workbook of 100,000 rows would
  // otherwise set the peak.
  ResetPeak();
  // Right after the reset the peak is what the process holds now, so the later difference is what
  // the loop added.
  const double resident_before = PeakMegabytes();
  for ([[maybe_unused]] auto iteration : state) {
    // Keeps the copying out of the time only. Restore holds the whole file in memory, and that
    // still counts towards the peak.
    state.PauseTiming();
    fixture.Restore();
    state.ResumeTiming();
    const RunResponse response = engine.Run({}, request);
    if (!response.out) return state.SkipWithError(response.out.error().Text().c_str());
  }
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_growth_MB"] = PeakMegabytes() - resident_before;
  // In millions of bytes, while the two memory counters are in units of 1,048,576.
  state.counters["file_MB"] = static_cast<double>(Stat(fixture.target()).value().size) / 1e6;
}

// Reads every entry with ZipReader and writes it again with ZipWriter.
void Floor(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  for ([[maybe_unused]] auto iteration : state) {
    archive::ZipReader zip = archive::ZipReader::Open(fixture.original()).value();
    FileReplacement file = FileReplacement::Begin(fixture.target()).value();
    archive::ZipWriter writer(file);
    // An empty entry ends the loop. ReadAll takes the content of the entry that Next has just
    // reached, so it must come before the following Next.
    while (const std::optional<archive::ZipEntry> entry = zip.Next().value()) {
      Check(writer.AddText({.name = entry->name}, ReadAll(zip).value()));
    }
    // Writes the archive's directory into the replacement, so it has to precede the commit that
    // puts the file in place.
    Check(writer.Close());
    Check(file.Commit());
  }
}

// Benchmarks run in the order of registration, so the memory figures of AddRows are taken before
// Floor has unpacked whole entries in this process.
BENCHMARK(AddRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Floor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmor::action

BENCHMARK_MAIN();
