#include "automation/components/excel/excel.h"

#include <cmath>

#include "automation/engine/contract/data_files.h"
#include "automation/tabular/columns.h"
#include "automation/tabular/table.h"
#include "base/embedded.h"
#include "base/file.h"
#include "base/keyed_locks.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/xlsx/workbook.h"
#include "value/convert.h"

namespace velmor {
EmbeddedFiles ExcelFiles();
}

namespace velmor::action {
namespace {

constexpr std::string_view kAddRows = "AddRows";
constexpr std::string_view kUpdateCells = "UpdateCells";
constexpr std::string_view kNewFile = "NewFile";
constexpr size_t kMaxSheetName = 31;

// Runs that write one workbook take turns from opening it to saving it.
KeyedLocks& WorkbookLocks() {
  static auto& locks = *new KeyedLocks();
  return locks;
}

struct Settings {
  std::string path;
  std::string sheet_name;
  std::string write_mode;
  bool output_header = false;
  std::vector<std::string> output_keys;
  int64_t start_row = 0;
  std::string start_column;
  int64_t first_column = 0;
};

Result<std::string> WorkbookPath(const Helper& helper, const std::string& file_name) {
  std::string name = BaseName(file_name);
  if (name.empty() || name == "." || name == ".." || name == "/" || name == "\\") {
    return Error("file Name must not be empty");
  }
  if (!name.ends_with(".xlsx")) name += ".xlsx";
  const std::string folder = FolderName(helper.DataCanonicalPath(file_name));
  if (!folder.empty() && folder != ".") TRY(MakeFolders(folder, 0755), "failed to mkdir");
  return JoinPath(folder, name);
}

Status ValidateSheetName(std::string_view name) {
  const size_t length = utf8::Length(name);
  if (length == 0 || length > kMaxSheetName) {
    return Error("Sheet Name must be between 1-31 characters");
  }
  if (name.find_first_of(":\\/?*][") != std::string_view::npos) {
    return Error("Sheet Name cannot contain the following characters:  : \\ / ? * ] [");
  }
  if (name.starts_with('\'')) return Error("Sheet Name cannot begin with an apostrophe (')");
  if (utf8::ToLower(name) == "history") {
    return Error(
        "Sheet Name cannot be named any variation of 'history', this is reserved for private use "
        "by Excel itself");
  }
  return {};
}

Result<Settings> ReadSettings(const Helper& helper) {
  const Properties& properties = helper.GetProperties();
  Settings settings;
  settings.path = TRY(WorkbookPath(helper, TRY(properties.GetStringRequired("Filename"))));
  settings.sheet_name = properties.GetStringDefault("SheetName", "Sheet1");
  TRY(ValidateSheetName(settings.sheet_name));
  if (properties.IsExist("WriteMode")) {
    settings.write_mode = TRY(properties.GetStringRequired(
        "WriteMode",
        In({std::string(kAddRows), std::string(kUpdateCells), std::string(kNewFile)})));
  } else {
    settings.write_mode = properties.GetBoolDefault("Append", false) ? kAddRows : kNewFile;
  }
  settings.output_header = properties.GetBoolDefault("OutputHeader", false);
  settings.output_keys = TRY(ParseCsvOutputKeys(properties.GetStringDefault("OutputKeys")),
                             "failed to parse OutputKeys");
  settings.start_row = properties.GetIntDefault("StartRow", 0);
  if (settings.start_row < 1) return Error("StartRow must be an integer >= 1");
  settings.start_column = properties.GetStringDefault("StartColumn", "A");
  settings.first_column = TRY(ColumnNameToNumber(settings.start_column),
                              "Start Column was invalid. Must comform to A, AB, ZZY, etc");
  return settings;
}

Result<xlsx::Cell> ToCell(const Value& value) {
  if (value.IsNull()) return std::monostate();
  if (const bool* flag = value.IfBool()) return *flag;
  if (const int64_t* integer = value.IfInt()) return *integer;
  if (const uint64_t* natural = value.IfUint()) {
    if (*natural <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(*natural);
    }
    return static_cast<double>(*natural);
  }
  if (value.IsFloat() || value.IfDecimal()) return val::Float(value);
  return TRY(val::CheckedString(value));
}

Result<xlsx::Workbook> OpenWorkbook(const Helper& helper, const Settings& settings) {
  const RunLog& log = helper.Log();
  Result<xlsx::Workbook> opened = xlsx::Workbook::Open(settings.path);
  if (!opened && !opened.error().Is(kErrNotFound)) {
    return opened.error().Wrap("failed to open local excel file {}", settings.path);
  }
  if (opened && settings.write_mode != kNewFile) {
    TRY(opened->AddSheet(settings.sheet_name), "failed to add sheet {}", settings.sheet_name);
    return opened;
  }

  if (opened) {
    log.Info("Excel file {} is to be overwritten. Overwriting the file now.", settings.path);
  } else {
    log.Info("Excel file {} did not exist, creating it on disk...", settings.path);
  }
  xlsx::Workbook book = xlsx::Workbook::New();
  TRY(book.RenameSheet("Sheet1", settings.sheet_name));
  return book;
}

// Writes one batch, beginning with `first`, and tells where the next one begins.
Result<std::optional<Payload>> WriteBatch(Helper& helper, Payload& first) {
  const Settings settings = TRY(ReadSettings(helper));
  const KeyedLocks::Held lock = TRY(WorkbookLocks().Acquire(helper.GetContext(), settings.path));
  xlsx::Workbook book = TRY(OpenWorkbook(helper, settings));

  int64_t last_row = 0;
  if (settings.write_mode == kAddRows) {
    last_row = TRY(book.LastRow(settings.sheet_name), "failed to get rows of local excel sheet {}",
                   settings.path);
  }
  int64_t current = settings.write_mode == kAddRows ? std::max(settings.start_row - 1, last_row)
                                                    : settings.start_row - 1;
  const bool header = settings.output_header && (settings.write_mode != kAddRows ||
                                                 (settings.start_row == 1 && current == 0));

  TableBuilder table({.output_keys = settings.output_keys});
  const Batch batch = TRY(GatherBatch(helper, first, table));
  std::vector<Row> rows = table.TakeRows();
  if (!header && rows.size() >= 2) rows.erase(rows.begin());

  for (const Row& row : rows) {
    const int64_t number = ++current;
    std::vector<xlsx::Cell> cells;
    cells.reserve(row.size());
    for (const Value& value : row) cells.push_back(TRY(ToCell(value)));
    TRY(book.SetRow(settings.sheet_name, number, settings.first_column, cells),
        "failed to create set row {}{} for file {}", settings.start_column, number, settings.path);
  }
  TRY(book.Save(settings.path), "failed to save local excel file {}", settings.path);

  helper.Log().Info("WriteExcel wrote {} lines to the excel document", rows.size());
  helper.Log().Info("WriteExcel set the latest row in the file to {} on sheet {}", current + 1,
                    settings.sheet_name);
  Payload output = NewPayload(first.GetPayload());
  output.variables.Set("Records", std::ssize(rows));
  output.variables.Set("LineNumber", current + 1);
  TRY(helper.PostPayload(std::move(output), first), "failed to post payload");
  return batch.next;
}

Outcome WriteToExcelLocal(Helper& helper, Payload& input) {
  std::optional<Payload> batch = input;
  while (batch) batch = TRY(WriteBatch(helper, *batch));
  return std::nullopt;
}

}  // namespace

Family ExcelFamily() {
  return {
      .kinds = {{"WriteToExcelLocal", WriteToExcelLocal}},
      .specification = ExcelFiles().front().content,
  };
}

}  // namespace velmor::action
