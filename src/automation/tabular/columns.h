// How actions name the columns of the CSV files and spreadsheets that they write.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::action {

// The keys of an "OutputKeys" property: `name, "width, in mm", note`. White space around a key is
// dropped, two quotes in a quoted key stand for one, and a last comma is ignored. Fails on an empty
// key.
Result<std::vector<std::string>> ParseCsvOutputKeys(std::string_view line);

// A spreadsheet's column letters, in either case, and their number: A is 1 and AA is 27.
Result<int64_t> ColumnNameToNumber(std::string_view name);
std::string ColumnNumberToName(int64_t number);  // Empty below 1.

}  // namespace velmor::action
