// What the worksheet editor makes of any XML: rows set anywhere are found again when the sheet that
// it wrote is read back, and whatever it refuses, it refuses without crashing.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/xlsx/sheet_data.h"

namespace velmor::xlsx {
namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace
}  // namespace velmor::xlsx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  using namespace velmor::xlsx;
  Result<SheetData> sheet =
      SheetData::Parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!sheet) return 0;

  const int64_t last = sheet->LastRow();
  const std::vector<Cell> cells = {std::string("a_x0001_\x01<"), int64_t{-3}, 2.5, true,
                                   std::monostate()};
  for (const int64_t row : {int64_t{1}, last + 1, std::max<int64_t>(last / 2, 1)}) {
    if (row >= 1 && row <= kMaxRows) Check(sheet->SetRow(row, 2, cells).has_value());
  }
  const int64_t expected = std::max<int64_t>(sheet->LastRow(), 1);

  Result<SheetData> again = SheetData::Parse(sheet->Render().Text());
  Check(again.has_value() && again->LastRow() >= std::min(expected, kMaxRows));
  return 0;
}
