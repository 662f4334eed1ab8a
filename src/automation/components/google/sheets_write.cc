#include <algorithm>
#include <iterator>

#include "automation/components/google/drive.h"
#include "automation/components/google/kinds.h"
#include "automation/tabular/columns.h"
#include "automation/tabular/table.h"
#include "automation/web/services.h"
#include "base/encoding.h"
#include "base/keyed_locks.h"
#include "base/text.h"
#include "net/query.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr std::string_view kSpreadsheetType = "application/vnd.google-apps.spreadsheet";
constexpr int64_t kMaxColumns = 18278;  // ZZZ
constexpr int64_t kMaxCells = 10'000'000;
constexpr int64_t kMaxAddedRows = 5000;

struct GridProperties {
  int64_t row_count = 0;
  int64_t column_count = 0;

  static constexpr auto kFields = Fields(Field("rowCount", &GridProperties::row_count),
                                         Field("columnCount", &GridProperties::column_count));
};

struct SheetProperties {
  int64_t sheet_id = 0;
  std::string title;
  int64_t index = 0;
  GridProperties grid_properties;

  static constexpr auto kFields =
      Fields(Field("sheetId", &SheetProperties::sheet_id), Field("title", &SheetProperties::title),
             Field("index", &SheetProperties::index),
             Field("gridProperties", &SheetProperties::grid_properties));
};

struct Sheet {
  SheetProperties properties;

  static constexpr auto kFields = Fields(Field("properties", &Sheet::properties));
};

struct Spreadsheet {
  std::string spreadsheet_id;
  std::vector<Sheet> sheets;

  static constexpr auto kFields = Fields(Field("spreadsheetId", &Spreadsheet::spreadsheet_id),
                                         Field("sheets", &Spreadsheet::sheets));
};

struct BatchReply {
  Spreadsheet updated_spreadsheet;

  static constexpr auto kFields =
      Fields(Field("updatedSpreadsheet", &BatchReply::updated_spreadsheet));
};

// The used rows of a range, each kept as its text: only whether a row holds a value counts, and as
// Values the rows of a long sheet would cost many times the reply, past what a document may.
struct ValueRange {
  std::vector<RawJson> values;

  static constexpr auto kFields = Fields(Field("values", &ValueRange::values));
};

// The settings of one table's writing, and the spreadsheet as last read.
struct SheetWriter {
  std::string sheet_name;
  std::string data_insertion_mode;
  std::string write_mode;
  bool output_header = false;
  int64_t start_row = 1;
  int64_t start_column = 1;
  std::vector<std::string> output_keys;
  std::vector<Row> write_data;
  Spreadsheet spreadsheet;
};

Result<SheetWriter> NewGoogleSheetWriter(const Properties& properties) {
  std::string sheet_name = properties.GetStringDefault("SheetName");
  std::string data_insertion_mode =
      TRY(properties.GetStringRequired("DataInsertionMode", In({"RAW", "USER_ENTERED"})));
  std::string write_mode =
      TRY(properties.GetStringRequired("WriteMode", In({"AddRows", "UpdateCells", "NewFile"})));
  SheetWriter writer{.sheet_name = std::move(sheet_name),
                     .data_insertion_mode = std::move(data_insertion_mode),
                     .write_mode = std::move(write_mode),
                     .output_header = properties.GetBoolDefault("OutputHeader", false)};
  writer.output_keys = TRY(ParseCsvOutputKeys(properties.GetStringDefault("OutputKeys")),
                           "failed to parse {}", "OutputKeys");
  writer.start_row = properties.GetIntDefault("StartRow", 1);
  if (writer.start_row <= 0) return Error("StartRow must be an integer >= 1");
  // A sheet of one column holds the most rows; beyond them the end row of a range could overflow.
  if (writer.start_row > kMaxCells) {
    return Errorf("StartRow must be at most {}, the rows a sheet can hold", kMaxCells);
  }
  writer.start_column = TRY(ColumnNameToNumber(properties.GetStringDefault("StartColumn", "A")),
                            "{} was invalid. Must conform to A, AB, ZZY, etc", "StartColumn");
  return writer;
}

class Sheets {
 public:
  Sheets(const Drive& drive, std::string id) : drive_(drive), id_(std::move(id)) {}

  Result<Spreadsheet> Get() const {
    return json::Decode<Spreadsheet>(TRY(Call("GET", Url(""), "")).body);
  }

  Result<BatchReply> BatchUpdate(List requests, bool with_spreadsheet = false) const {
    Object body{{"requests", std::move(requests)}};
    if (with_spreadsheet) body["includeSpreadsheetInResponse"] = true;
    const http::Reply reply = TRY(Call("POST", Url(":batchUpdate"), TRY(json::Encode(body))));
    return json::Decode<BatchReply>(reply.body);
  }

  Result<ValueRange> GetValues(std::string_view range) const {
    return json::Decode<ValueRange>(
        TRY(Call("GET", Url("/values/" + EncodePercent(range)), "")).body);
  }

  // Takes the rows over: as a copy, the body of a large table would cost as much again as the
  // table, past the share of memory that the table itself kept within.
  Status WriteValues(std::string_view range, std::string_view input_option, std::vector<Row> rows,
                     bool append) const {
    const std::string path = "/values/" + EncodePercent(range) + (append ? ":append" : "");
    const std::string query = net::Query{{"valueInputOption", std::string(input_option)}}.Encode();
    Object body{{"values",
                 List(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()))}};
    std::string text = TRY(json::Encode(body));
    body = {};  // Only the text is sent.
    TRY(Call(append ? "POST" : "PUT", Url(path) + "?" + query, std::move(text)));
    return {};
  }

 private:
  std::string Url(std::string_view suffix) const {
    return fmt::format("{}/v4/spreadsheets/{}{}", web::kServices.google_sheets, EncodePercent(id_),
                       suffix);
  }

  Result<http::Reply> Call(std::string method, std::string url, std::string body) const {
    web::Request request = google::NewRequest(drive_.connection, std::move(method), std::move(url));
    if (!body.empty()) {
      request.SetHeader("Content-Type", "application/json");
      request.body = std::move(body);
    }
    return google::Call(drive_.context, request);
  }

  const Drive& drive_;
  std::string id_;
};

Object RenameRequest(int64_t sheet_id, const std::string& title) {
  return {{"updateSheetProperties",
           Object{{"properties", Object{{"sheetId", sheet_id}, {"title", title}}},
                  {"fields", "title"}}}};
}

// Runs of this program that write one spreadsheet at once take turns: two that both found no file
// of a name would each make one, and two that both found no sheet of a title would each add it,
// the second failing.
KeyedLocks& CreationLocks() {
  static auto& locks = *new KeyedLocks;
  return locks;
}

KeyedLocks& SpreadsheetLocks() {
  static auto& locks = *new KeyedLocks;
  return locks;
}

struct DriveSpreadsheet {
  DriveFile file;
  bool created = false;
};

Result<DriveSpreadsheet> GetOrCreateDriveFile(const Drive& drive, const Properties& properties) {
  constexpr std::string_view kFileFields = "id,name,mimeType,parents";
  const std::string method = TRY(
      properties.GetStringRequired("SpecifyingMethod", In({"FolderPath", "FolderID", "FileID"})));
  const std::string path = properties.GetStringDefault("DriveFolderPath");
  if (method == "FileID") {
    const std::string id = TRY(properties.GetStringRequired("FileID"));
    const Result<DriveFile> file = GetFile(drive, id, kFileFields);
    if (!file) {
      return Errorf("failed to retrieve the file with ID '{}': {}", id, FirstLine(file.error()));
    }
    return DriveSpreadsheet{*file};
  }

  const std::string name = TRY(properties.GetStringRequired("DriveFilename"));
  std::string folder = method == "FolderID" ? properties.GetStringDefault("FolderID") : "";
  if (method == "FolderPath" && !path.empty()) {
    const std::vector<std::string> folders = TRY(SearchPathInDrive(drive, path));
    if (folders.empty()) return Error("no drive folder paths are found");
    // When no folder's time reads, the first of them, never an empty parent.
    folder = LatestModified(drive, folders).value_or(folders.front());
  }
  if (folder.empty()) folder = "root";
  const KeyedLocks::Held turn =
      TRY(CreationLocks().Acquire(drive.context, fmt::format("{}\n{}", folder, name)));

  const Result<std::vector<DriveFile>> found = SearchFilesInAllPages(
      drive, fmt::format("{} in parents and trashed=false and mimeType!='{}' and name={}",
                         QuoteQueryValue(folder), kFolderType, QuoteQueryValue(name)));
  if (!found) {
    return Errorf("error while retrieving Google Drive folder contents: {}", found.error().Text());
  }
  if (!found->empty()) {
    const std::string& id = found->front().id;
    const Result<DriveFile> file = GetFile(drive, id, kFileFields);
    if (!file) {
      return Errorf("failed to retrieve the file with ID '{}': {}", id, FirstLine(file.error()));
    }
    if (file->mime_type != kSpreadsheetType) {
      return Errorf("expected mime type '{}', but got '{}'", kSpreadsheetType, file->mime_type);
    }
    return DriveSpreadsheet{*file};
  }

  const Object metadata{
      {"name", name}, {"mimeType", std::string(kSpreadsheetType)}, {"parents", List{folder}}};
  web::Request create =
      google::NewRequest(drive.connection, "POST",
                         fmt::format("{}{}/files?{}", web::kServices.google_apis, kDriveApi,
                                     net::Query{{"fields", std::string(kFileFields)}}.Encode()));
  create.SetHeader("Content-Type", "application/json");
  create.body = TRY(json::Encode(metadata));
  const Result<http::Reply> reply = google::Call(drive.context, create);
  Result<DriveFile> file = reply ? json::Decode<DriveFile>(reply->body) : reply.error();
  if (!file) return Errorf("failed to create the file in Google Drive: {}", file.error().Text());
  return DriveSpreadsheet{std::move(*file), true};
}

const SheetProperties* FindSheet(const SheetWriter& writer) {
  for (const Sheet& sheet : writer.spreadsheet.sheets) {
    if (sheet.properties.title == writer.sheet_name) return &sheet.properties;
  }
  return nullptr;
}

Status TakeFirstTitle(SheetWriter& writer) {
  if (writer.spreadsheet.sheets.empty()) return Error("no sheets available in the spreadsheet");
  if (writer.sheet_name.empty())
    writer.sheet_name = writer.spreadsheet.sheets.front().properties.title;
  return {};
}

Status Rename(const Sheets& sheets, SheetWriter& writer, int64_t sheet_id) {
  const Result<BatchReply> renamed =
      sheets.BatchUpdate({RenameRequest(sheet_id, writer.sheet_name)}, true);
  if (!renamed) return Errorf("unable to rename sheet: {}", renamed.error().Text());
  writer.spreadsheet = renamed->updated_spreadsheet;
  return {};
}

Status ClearSheets(const Sheets& sheets, SheetWriter& writer) {
  TRY(TakeFirstTitle(writer));
  const SheetProperties first = writer.spreadsheet.sheets.front().properties;
  if (writer.spreadsheet.sheets.size() > 1) {
    List deletions;
    for (const Sheet& sheet : writer.spreadsheet.sheets) {
      if (sheet.properties.index != 0) {
        deletions.emplace_back(
            Object{{"deleteSheet", Object{{"sheetId", sheet.properties.sheet_id}}}});
      }
    }
    if (const Result<BatchReply> deleted = sheets.BatchUpdate(std::move(deletions)); !deleted) {
      return Errorf("unable to delete sheets: {}", deleted.error().Text());
    }
  }
  const Object range{{"sheetId", first.sheet_id},
                     {"startRowIndex", 0},
                     {"endRowIndex", first.grid_properties.row_count},
                     {"startColumnIndex", 0},
                     {"endColumnIndex", first.grid_properties.column_count}};
  const Result<BatchReply> cleared = sheets.BatchUpdate(
      {Object{{"updateCells", Object{{"range", range}, {"fields", "userEnteredValue"}}}}});
  if (!cleared) return Errorf("unable to clear sheet content: {}", cleared.error().Text());
  return Rename(sheets, writer, first.sheet_id);
}

Status ManageSheetName(const Sheets& sheets, SheetWriter& writer, bool created) {
  TRY(TakeFirstTitle(writer));
  const SheetProperties& first = writer.spreadsheet.sheets.front().properties;
  if (created) {
    return first.title == writer.sheet_name ? Status() : Rename(sheets, writer, first.sheet_id);
  }
  if (FindSheet(writer)) return {};
  const Result<BatchReply> added = sheets.BatchUpdate(
      {Object{{"addSheet", Object{{"properties", Object{{"title", writer.sheet_name}}}}}}}, true);
  if (!added) return Errorf("unable to add new sheet: {}", added.error().Text());
  writer.spreadsheet = added->updated_spreadsheet;
  return {};
}

bool IsEmptyList(std::string_view json) {
  json = TrimSpace(json);
  return json.size() >= 2 && json.front() == '[' && json.back() == ']' &&
         TrimSpace(json.substr(1, json.size() - 2)).empty();
}

Result<int64_t> LastRow(const Sheets& sheets, const SheetWriter& writer) {
  const SheetProperties* sheet = FindSheet(writer);
  if (!sheet) return Errorf("sheet {} not found", writer.sheet_name);
  if (writer.write_data.empty()) return Error("data to write is empty");
  // As for the range to write, a first row without cells still takes one column.
  const int64_t width = std::max<int64_t>(std::ssize(writer.write_data.front()), 1);
  const std::string range = fmt::format(
      "{}!{}1:{}{}", writer.sheet_name, ColumnNumberToName(writer.start_column),
      ColumnNumberToName(writer.start_column + width - 1), sheet->grid_properties.row_count);
  const Result<ValueRange> values = sheets.GetValues(range);
  if (!values) return Errorf("unable to fetch sheet data: {}", values.error().Text());
  int64_t last = 0;
  for (size_t row = 0; row < values->values.size(); ++row) {
    if (!IsEmptyList(values->values[row].text)) last = static_cast<int64_t>(row) + 1;
  }
  return last + 1;
}

Result<std::string> DetermineWriteRange(const Sheets& sheets, SheetWriter& writer) {
  std::vector<Row>& rows = writer.write_data;
  if (rows.empty()) return Error("data to write is empty");
  if (rows.size() > 1 &&
      !(writer.output_header && (writer.write_mode != "AddRows" || writer.start_row == 1))) {
    rows.erase(rows.begin());
  }
  const int64_t end_row = writer.start_row + std::ssize(rows) - 1;
  // A first row without cells still takes one column.
  const int64_t width = std::max<int64_t>(std::ssize(rows.front()), 1);
  const int64_t end_column = writer.start_column + width - 1;

  const SheetProperties* sheet = FindSheet(writer);
  if (!sheet) return Errorf("sheet {} not found", writer.sheet_name);
  int64_t row_count = sheet->grid_properties.row_count;
  const int64_t column_count = std::max(sheet->grid_properties.column_count, end_column);
  bool resize = column_count > sheet->grid_properties.column_count;
  if (row_count < end_row) {
    const int64_t room = (kMaxCells - row_count * column_count) / column_count;
    row_count += std::clamp<int64_t>(room, 0, kMaxAddedRows);
    resize = true;
  }
  if (resize) {
    const Object grid{{"rowCount", row_count}, {"columnCount", column_count}};
    const Result<BatchReply> resized = sheets.BatchUpdate({Object{
        {"updateSheetProperties",
         Object{{"properties", Object{{"sheetId", sheet->sheet_id}, {"gridProperties", grid}}},
                {"fields", "gridProperties(rowCount,columnCount)"}}}}});
    if (!resized) return resized.error().Wrap("failed to update sheet size");
  }
  const std::string start_letters = ColumnNumberToName(writer.start_column);
  const std::string end_letters = ColumnNumberToName(end_column);
  if (end_column > kMaxColumns) {
    return Errorf(
        "column count exceeds Google Sheets limit. Start column: {}, end column: {}, max allowed "
        "columns: ZZZ",
        start_letters, end_letters);
  }
  if (column_count * row_count > kMaxCells) {
    return Errorf("total cell count ({}) exceeds Google Sheets limit ({})",
                  column_count * row_count, kMaxCells);
  }
  return fmt::format("{}{}:{}{}", start_letters, writer.start_row, end_letters, end_row);
}

// Writes one table, and gives the spreadsheet's file.
Result<DriveFile> WriteTable(const Drive& drive, const Properties& properties,
                             SheetWriter& writer) {
  const DriveSpreadsheet target = TRY(GetOrCreateDriveFile(drive, properties));
  const KeyedLocks::Held turn = TRY(SpreadsheetLocks().Acquire(drive.context, target.file.id));
  const Sheets sheets(drive, target.file.id);
  writer.spreadsheet = TRY(sheets.Get(), "unable to fetch spreadsheet details");
  TRY(writer.write_mode == "NewFile" ? ClearSheets(sheets, writer)
                                     : ManageSheetName(sheets, writer, target.created));
  const bool append = !target.created && writer.write_mode == "AddRows";
  if (append) writer.start_row = std::max(writer.start_row, TRY(LastRow(sheets, writer)));
  const std::string range = TRY(DetermineWriteRange(sheets, writer));
  TRY(sheets.WriteValues(fmt::format("{}!{}", writer.sheet_name, range), writer.data_insertion_mode,
                         std::move(writer.write_data), append));
  return target.file;
}

}  // namespace

Outcome WriteToGoogleSheets(Helper& helper, Payload& input) {
  SheetWriter writer = TRY(NewGoogleSheetWriter(helper.GetProperties()));
  const Drive drive = TRY(PrepareDrive(helper));

  // A payload whose mappings changed the properties begins a table of its own, written by them.
  Payload first = input;
  while (true) {
    TableBuilder table(
        {.output_keys = writer.output_keys, .cells = CellForm::kTyped, .trim_object_keys = true});
    const Batch batch = TRY(GatherBatch(helper, first, table));
    writer.write_data = table.TakeRows();
    const DriveFile file = TRY(WriteTable(drive, helper.GetProperties(), writer));
    if (!batch.next) {
      Payload output = NewPayload(input.GetPayload());
      output.variables.Set("FolderID", file.parents.empty() ? "" : file.parents.front());
      output.variables.Set("FileID", file.id);
      output.variables.Set("DriveFilename", file.name);
      return output;
    }
    first = *batch.next;
    writer = TRY(NewGoogleSheetWriter(helper.GetProperties()));
  }
}

}  // namespace velmor::action
