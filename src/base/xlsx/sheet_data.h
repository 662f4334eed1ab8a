// The rows of one worksheet's XML, edited as text: the rows that are not touched, and everything
// around them, stay as they were written.

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/xlsx/workbook.h"

namespace velmor::xlsx {

// The escapes of a cell's text: "_x0001_" for a control character, "_x005F_" for an underscore
// that would begin one, and the XML entities.
std::string EscapeCellText(std::string_view text);

// Reads the XML of a sheet without gathering it in one text.
class SheetRendering : public Reader {
 public:
  Result<size_t> Read(std::span<char> buffer) override;
  std::string Text();  // All of it, for tests.

 private:
  friend class SheetData;
  void Add(std::string_view piece) { pieces_.push_back(piece); }
  void AddOwned(std::string piece) { pieces_.push_back(owned_.emplace_back(std::move(piece))); }

  std::deque<std::string> owned_;
  std::vector<std::string_view> pieces_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

class SheetData {
 public:
  // Fails with kErrNotWorkbook when the XML holds no sheet data.
  static Result<SheetData> Parse(std::string xml);

  // The number of the last row that the sheet holds; 0 for none.
  int64_t LastRow() const;

  // Sets the cells from `column` on, keeping the styles of those that they replace. Tells whether
  // one of those held a formula.
  Result<bool> SetRow(int64_t row, int64_t column, std::span<const Cell> cells);

  // The whole XML, as pieces of what the sheet holds, which must outlive them.
  SheetRendering Render() const;

 private:
  struct RowSpan {
    int64_t number = 0;
    size_t begin = 0;  // In `xml_`, from "<row" to behind its end.
    size_t end = 0;
  };

  std::string Tag(std::string_view name) const { return prefix_ + std::string(name); }
  std::string_view RowXml(int64_t row) const;
  std::string RenderDimension() const;

  std::string xml_;
  std::string prefix_;         // The namespace prefix of the elements, with its ":", or empty.
  size_t data_tag_begin_ = 0;  // The opening tag of the sheet data, or all of it when empty.
  size_t data_tag_end_ = 0;
  size_t data_end_ = 0;  // The start of its closing tag; `data_tag_end_` when there is none.
  bool self_closed_ = false;
  std::vector<RowSpan> rows_;
  std::map<int64_t, size_t> row_index_;     // Row number to its place in `rows_`.
  std::map<int64_t, std::string> changed_;  // Rows written anew, by number.
  int64_t widest_ = 0;                      // The last column that was set.
};

}  // namespace velmor::xlsx
