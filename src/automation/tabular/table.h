// The table that spreadsheet writers make of their input: the data of a batch of payloads turned
// into rows of cells.
//
//   TableBuilder table({.output_keys = keys, .cells = CellForm::kTyped});
//   const Batch batch = TRY(GatherBatch(helper, input, table));
//   Write(table.Rows());
//
// A list of lists gives a row for each inner list; a list of objects a row of their keys, then a
// row of values for each object; anything else rows of one cell.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/helper.h"
#include "value/value.h"

namespace velmor::action {

using Row = std::vector<Value>;

enum class CellForm {
  kText,   // Every cell as its text.
  kTyped,  // The cells of inner lists typed by TypeCell(); other values as they are.
};

struct TableOptions {
  // Select and order the columns: the cells of an inner list by the positions where the first
  // inner list holds these texts, and the members of objects by name.
  std::vector<std::string> output_keys;
  CellForm cells = CellForm::kTyped;
  // Whether the header that an object's keys make has them without surrounding white space.
  bool trim_object_keys = false;
};

// An integer, a finite number, exactly "TRUE" or "FALSE" as a boolean, or else the text, all
// without surrounding white space.
Value TypeCell(std::string_view text);

// Not synchronised.
class TableBuilder {
 public:
  explicit TableBuilder(TableOptions options) : options_(std::move(options)) {}

  // Adds the rows of one payload's data. Null adds nothing, and tells that the batch has ended.
  // Fails, adding nothing more, at a cell that has no text form (a list or object holding a NaN).
  Result<bool> Add(const Value& data);

  const std::vector<Row>& Rows() const { return rows_; }
  std::vector<Row> TakeRows() { return std::exchange(rows_, {}); }

 private:
  Status AddList(const List& cells, bool first_element);
  Status AddObject(const Value& object, bool& header_written);
  Result<Value> Cell(const Value& value, bool in_list) const;

  TableOptions options_;
  std::vector<Row> rows_;
  // Positions in inner lists that the output keys select; once noted, they hold for the batch.
  std::optional<std::vector<size_t>> selection_;
  std::vector<std::string> header_keys_;
  std::vector<std::string> member_names_;  // The object's own keys behind `header_keys_`.
};

struct Batch {
  // A payload taken after the batch, whose mappings changed the properties: it begins the next.
  std::optional<Payload> next;
};

// Adds `first` and the payloads that follow it to `table`, until the input ends, a payload holds no
// data, or one changes the properties. Fails with "failed to pull payload: " and the cause.
Result<Batch> GatherBatch(Helper& helper, const Payload& first, TableBuilder& table);

}  // namespace velmor::action
