// Office Open XML workbooks (.xlsx), edited in place: rows are set in worksheets, and worksheets
// are added and renamed. Every other part of the package is kept byte for byte: other sheets,
// styles, shared strings, defined names and formulas.
//
//   xlsx::Workbook book = TRY(xlsx::Workbook::Open(path));
//   TRY(book.AddSheet("Log"));
//   TRY(book.SetRow("Log", TRY(book.LastRow("Log")) + 1, 1, {"boot", int64_t{3}, true}));
//   TRY(book.Save(path));

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velmor {
class Writer;
}
namespace velmor::archive {
class ZipReader;
}

namespace velmor::xlsx {

inline constexpr ErrorKind kErrNotWorkbook{"not an xlsx workbook"};

inline constexpr int64_t kMaxRows = 1048576;
inline constexpr int64_t kMaxColumns = 16384;

// No value, a boolean, a number or a text. Numbers that are not finite are written as texts.
using Cell = std::variant<std::monostate, bool, int64_t, double, std::string>;

class SheetData;

// Not synchronised. Sheet names count characters and are matched without regard to case.
class Workbook {
 public:
  // Fails with kErrNotFound when there is no file, and kErrNotWorkbook when it is none.
  static Result<Workbook> Open(std::string_view path);
  static Result<Workbook> FromBytes(std::string bytes);

  // A workbook with one empty worksheet, "Sheet1".
  static Workbook New();

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  bool HasSheet(std::string_view name) const;
  std::vector<std::string> SheetNames() const;

  // Adds an empty worksheet at the end, unless one of that name exists.
  Status AddSheet(std::string_view name);

  // Fails with kErrNotFound for a sheet that does not exist, and kErrExists when `to` does.
  Status RenameSheet(std::string_view from, std::string_view to);

  // The number of the last row present; 0 for none.
  Result<int64_t> LastRow(std::string_view sheet);

  // Sets the cells of `row` from `column` on (both counted from 1). A formula that is replaced
  // drops the workbook's calculation chain, which the next program to open it rebuilds.
  Status SetRow(std::string_view sheet, int64_t row, int64_t column, std::span<const Cell> cells);

  // Writes the package beside `path` and renames it over the target.
  Status Save(std::string_view path);
  Result<std::string> ToBytes();

 private:
  struct Part {
    std::string name;
    std::string content;
  };
  struct Sheet {
    std::string name;
    std::string part;
  };

  Workbook() = default;
  static Result<Workbook> Read(archive::ZipReader& zip);
  Status ReadSheets();
  Part* FindPart(std::string_view name);
  const Sheet* FindSheet(std::string_view name) const;
  Result<SheetData*> Edit(std::string_view sheet);
  Status DropCalculationChain();
  Status WriteTo(Writer& target);

  std::vector<Part> parts_;
  std::string workbook_part_;
  std::vector<Sheet> sheets_;
  std::map<std::string, std::unique_ptr<SheetData>> edited_;  // By part name.
};

}  // namespace velmor::xlsx
