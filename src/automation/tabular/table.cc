/*
 * Turns the data of payloads into rows of cells and gathers successive payloads into one table.
 * Add() goes by the shape of the data: inner lists pass through AddList() and objects through
 * AddObject(), and all of them append to the same rows. The columns selected for lists last as
 * long as the builder, while the header for objects is made anew in each Add(). GatherBatch()
 * calls Add() until the batch ends.
 */
#include "automation/tabular/table.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/text.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

Result<std::string> CellText(const Value& value) { return val::CheckedString(value); }

}  // namespace

Value TypeCell(std::string_view text) {
  text = TrimSpace(text);
  // Tried before the float, so that "42" stays an integer. Digits beyond 64 bits fail here and
  // become a float below.
  if (const Result<int64_t> integer = ParseInt(text); integer) return *integer;
  // Spreadsheets hold no infinities and no NaN, so those words stay texts.
  if (const Result<double> number = ParseFloat(text); number && std::isfinite(*number)) {
    return *number;
  }
  if (text == "TRUE") return true;
  if (text == "FALSE") return false;
  return std::string(text);
}

Result<Value> TableBuilder::Cell(const Value& value, bool in_list) const {
  if (options_.cells == CellForm::kText) return TRY(CellText(value));
  // Inner lists are typed by way of their text: the string "0012" becomes 12, and a nested list
  // becomes its JSON text. Outside them, a string "TRUE" stays a string.
  if (in_list) return TypeCell(TRY(CellText(value)));
  return value;
}

Result<bool> TableBuilder::Add(const Value& data) {
  if (data.IsNull()) return false;
  if (!data.IsList()) {
    Value cell = TRY(Cell(data, false));
    rows_.push_back({std::move(cell)});
    return true;
  }

  bool header_written = false;
  const List& elements = data.Elements();
  for (size_t index = 0; index < elements.size(); ++index) {
    const Value& element = elements[index];
    if (element.IsList()) {
      TRY(AddList(element.Elements(), index == 0));
    } else if (element.IsObject()) {
      TRY(AddObject(element, header_written));
    } else {
      // A null among the elements is a row with one empty cell; only null as the whole data ends
      // the batch.
      Value cell = TRY(Cell(element.IsNull() ? Value("") : element, false));
      rows_.push_back({std::move(cell)});
    }
  }
  return true;
}

Status TableBuilder::AddList(const List& cells, bool first_element) {
  // With the keys "Temp", "Name" and a first list ["Name","Temp"], the positions are 1, 0, and a
  // later ["a"] gives ["","a"]. A key that is not found gets no column. The list itself then
  // passes through the selection too, and so becomes the header row.
  if (first_element && !options_.output_keys.empty() && !selection_) {
    selection_.emplace();
    for (const std::string& key : options_.output_keys) {
      const auto found = std::find_if(cells.begin(), cells.end(), [&](const Value& cell) {
        return TrimSpace(val::String(cell)) == key;
      });
      if (found != cells.end()) selection_->push_back(found - cells.begin());
    }
  }
  if (cells.empty()) return {};

  Row row;
  if (!options_.output_keys.empty() && selection_) {
    for (const size_t position : *selection_) {
      row.push_back(position < cells.size() ? TRY(Cell(cells[position], true)) : Value(""));
    }
  } else {
    for (const Value& cell : cells) row.push_back(TRY(Cell(cell, true)));
  }
  rows_.push_back(std::move(row));
  return {};
}

Status TableBuilder::AddObject(const Value& object, bool& header_written) {
  const Object& members = object.Members();
  if (members.empty()) return {};

  if (!header_written) {
    header_written = true;
    header_keys_.clear();
    member_names_.clear();
    if (!options_.output_keys.empty()) {
      header_keys_ = options_.output_keys;
      member_names_ = options_.output_keys;
    } else {
      for (const auto& [name, member] : members) {
        header_keys_.emplace_back(options_.trim_object_keys ? TrimSpace(name) : name);
        member_names_.push_back(name);
      }
    }
    rows_.emplace_back(header_keys_.begin(), header_keys_.end());
  }

  Row row;
  for (size_t index = 0; index < header_keys_.size(); ++index) {
    const Value* member = object.Find(member_names_[index]);
    // With trimming, a header "k" may stand for the member "k " of the first object; a later
    // object that spells it "k" still lands in the same column.
    if (!member && member_names_[index] != header_keys_[index]) {
      member = object.Find(header_keys_[index]);
    }
    row.push_back(member && !member->IsNull() ? TRY(Cell(*member, false)) : Value(""));
  }
  rows_.push_back(std::move(row));
  return {};
}

Result<Batch> GatherBatch(Helper& helper, const Payload& first, TableBuilder& table) {
  if (!TRY(table.Add(first.GetPayload()))) return Batch{};
  while (true) {
    PulledPayload pulled = TRY(helper.PullPayload(), "failed to pull payload");
    if (!pulled.payload) return Batch{};
    // Must come before Add(): this payload is already taken from the input, so it is handed back
    // for the next batch instead of being lost or mixed in.
    if (pulled.properties_changed) return Batch{.next = std::move(pulled.payload)};
    if (!TRY(table.Add(pulled.payload->GetPayload()))) return Batch{};
  }
}

}  // namespace velmor::action
