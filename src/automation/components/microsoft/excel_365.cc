// Rows into a worksheet of a workbook in the signed-in user's OneDrive, through Graph's workbook
// functions.

#include "automation/components/microsoft/kinds.h"
#include "automation/graph/client.h"
#include "automation/tabular/columns.h"
#include "automation/tabular/table.h"
#include "automation/web/component_requests.h"
#include "automation/web/services.h"
#include "base/path.h"
#include "base/text.h"
#include "base/xlsx/workbook.h"
#include "net/url.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::action {
namespace {

constexpr int kUsedRangeAttempts = 6;

struct WorkbookRange {
  std::string odata_id;
  std::vector<std::vector<Value>> values;
  int64_t row_count = 0;
  int64_t row_index = 0;

  static constexpr auto kFields = Fields(
      Field("@odata.id", &WorkbookRange::odata_id), Field("values", &WorkbookRange::values),
      Field("rowCount", &WorkbookRange::row_count), Field("rowIndex", &WorkbookRange::row_index));
};

struct Settings {
  std::string file_name;
  std::string sheet_name;
  std::string write_mode;
  bool output_header = true;
  std::vector<std::string> output_keys;
  int64_t start_row = 1;
  int64_t start_column = 1;
  std::string client_id;
  std::string tenant_id;
  bool password_grant = false;
  std::string username;
  std::string password;
  Properties token_properties;  // What the token manager reads.
};

Status RequireText(const Properties& properties, std::string_view name, std::string_view error) {
  if (properties.GetStringDefault(name).empty()) return Error(std::string(error));
  return {};
}

Result<Settings> Validate(const Properties& properties) {
  Settings settings;
  const std::string given = properties.GetStringDefault("FileName");
  std::string name = BaseName(given);
  if (given.empty() || name == "." || name == ".." || name == "/" || name == "\\") {
    return Error("file Name must not be empty");
  }
  if (!name.ends_with(".xlsx")) name += ".xlsx";
  settings.file_name = name;
  settings.sheet_name = properties.GetStringDefault("SheetName");
  if (settings.sheet_name.empty()) settings.sheet_name = "Sheet1";
  settings.write_mode = properties.GetStringDefault("WriteMode");
  if (settings.write_mode != "Overwrite" && settings.write_mode != "NewFile") {
    settings.write_mode = "Append";
  }
  settings.output_header = properties.GetBoolDefault("OutputHeader", true);

  settings.start_row = properties.IsExist("StartRow") ? val::Int64(properties.Get("StartRow")) : 1;
  if (settings.start_row < 1) return Error("StartRow must be a whole number from 1 or higher");
  if (settings.start_row > xlsx::kMaxRows) {
    return Errorf("row count is outside the valid boundaries. Must be between 1 and {}",
                  xlsx::kMaxRows);
  }
  settings.start_column = TRY(ColumnNameToNumber(properties.GetStringDefault("StartColumn", "A")));
  if (settings.start_column > xlsx::kMaxColumns) {
    return Error("column count is outside the valid boundaries. Must be between A and XFD");
  }
  settings.output_keys = TRY(ParseCsvOutputKeys(properties.GetStringDefault("OutputKeys")),
                             "failed to parse OutputKeys");

  settings.client_id = properties.GetStringDefault("OAuth2ClientID");
  if (settings.client_id.empty()) return Error("client Id must not be empty");
  settings.tenant_id = properties.GetStringDefault("TenantId");
  if (settings.tenant_id.empty()) return Error("tenant Id must not be empty");
  if (properties.IsExist("Instance")) {
    TRY(RequireText(properties, "Instance", "instance must not be empty"));
  }

  settings.token_properties = properties;
  if (properties.GetStringDefault("AuthType") == "password") {
    settings.password_grant = true;
    settings.username = properties.GetStringDefault("Username");
    if (settings.username.empty()) return Error("username must not be empty");
    settings.password = properties.GetStringDefault("Password");
    if (settings.password.empty()) return Error("password must not be empty");
    return settings;
  }

  if (properties.GetBoolDefault("OAuth2UseClientSecret", false)) {
    TRY(properties.GetStringRequired("OAuth2ClientSecret"),
        "OAuth2: Client Secret must not be empty. Private Azure Applications must send a private "
        "key");
  } else {
    settings.token_properties.Set("OAuth2ClientSecret", "");
  }
  TRY(properties.GetStringRequired("OAuth2Scopes"), "OAuth2: Scopes must not be empty");
  TRY(properties.GetStringRequired("OAuth2AuthURL"), "OAuth2: Auth Url must not be empty");
  TRY(RequireText(properties, "OAuth2TokenURL", "OAuth2: Token Url must not be empty"));
  TRY(RequireText(properties, "OAuth2Expiry", "OAuth2: Expiry must not be empty"));
  TRY(RequireText(properties, "OAuth2RefreshToken", "OAuth2: Refresh Token not be empty"));
  TRY(RequireText(properties, "OAuth2AccessToken", "OAuth2: Access Token must not be empty"));
  TRY(RequireText(properties, "OAuth2TokenType", "OAuth2: Token Type must not be empty"));
  return settings;
}

class Excel365 {
 public:
  Excel365(Helper& helper, Settings settings) : helper_(helper), settings_(std::move(settings)) {}

  Result<std::optional<Payload>> WriteBatch(Payload& first) {
    TRY(Authorize(), "Failed to authorize Write To Excel 365 request");
    const std::string workbook = TRY(WorkbookId());
    const auto [worksheet, created] = TRY(Worksheet(workbook));

    TableBuilder table({.output_keys = settings_.output_keys, .cells = CellForm::kText});
    const Batch batch = TRY(GatherBatch(helper_, first, table));
    std::vector<Row> rows = table.TakeRows();
    const int64_t gathered = std::ssize(rows);

    int64_t first_row = settings_.start_row;
    if (!created && settings_.write_mode == "Append" && !rows.empty()) {
      first_row = TRY(FirstBlankRow(workbook, worksheet),
                      "Failed to find last row of excel file in Write To Excel 365 request");
    }
    TRY(WriteRange(workbook, worksheet, first_row, std::move(rows)),
        "Failed to write range data to Excel sheet in Write To Excel 365 request");

    Payload output = NewPayload(first.GetPayload());
    output.variables.Set("Records", gathered);
    TRY(helper_.PostPayload(std::move(output), first), "failed to post payload");
    return batch.next;
  }

 private:
  Status Authorize() {
    if (settings_.password_grant) {
      const std::string tenant = settings_.tenant_id.empty() ? "common" : settings_.tenant_id;
      const web::OAuth2Client client{
          .token_url = fmt::format("{}/{}/oauth2/v2.0/token", web::kServices.microsoft_login,
                                   net::EscapeSegment(tenant)),
          .id = settings_.client_id,
          .scopes = {"User.Read", "Files.ReadWrite"}};
      token_ = TRY(web::GetPasswordToken(helper_, client, settings_.username, settings_.password))
                   .access_token;
      return {};
    }
    const Result<web::OAuth2Token> token = web::GetOAuth2Token(helper_, settings_.token_properties);
    if (!token) return token.error().Wrap("Failed to get a new refresh toke");
    token_ = token->access_token;
    return {};
  }

  graph::Client Graph() const { return graph::Client(helper_, helper_.GetContext(), token_); }

  std::string ItemPath(std::string_view workbook) const {
    return fmt::format("/v1.0/me/drive/items/{}/workbook/worksheets/",
                       net::EscapeSegment(workbook));
  }

  // Only the workbook of exactly that name in the drive's root, which is replaced only by
  // "NewFile".
  Result<std::string> WorkbookId() {
    const graph::Client graph = Graph();
    const std::string name = net::EscapeSegment(settings_.file_name);
    if (settings_.write_mode != "NewFile") {
      const http::Reply found =
          TRY(graph.Fetch(graph.GraphRequest("GET", "/v1.0/me/drive/root:/" + name)),
              "Failed to find data on Azure for Write To Excel 365");
      if (found.IsSuccess()) {
        const Value item =
            TRY(json::Parse(found.body), "Failed to find data on Azure for Write To Excel 365");
        if (const std::string* id = item["id"].IfText()) return *id;
      }
      if (found.status != http::kNotFound) {
        return Errorf("Failed to find data on Azure for Write To Excel 365: {}",
                      found.StatusText());
      }
    }

    const auto upload = [&]() -> Result<std::string> {
      web::Request request =
          graph.GraphRequest("PUT", "/v1.0/me/drive/root/children/" + name + "/content");
      request.SetHeader("Content-Type", "application/octet-stream");
      request.body = TRY(xlsx::Workbook::New().ToBytes());
      const http::Reply reply = TRY(graph.Fetch(request));
      if (!reply.IsSuccess()) {
        return Errorf("failed to post to Office 365, got status code {}, reason {}", reply.status,
                      reply.StatusText());
      }
      const Result<Value> item = json::Parse(reply.body);
      const std::string* id = item ? (*item)["id"].IfText() : nullptr;
      if (!id) {
        return Error(
            "created new blank Excel file on Azure, but response object did not contain a file id "
            "field");
      }
      return *id;
    };
    return TRY(upload(),
               "Failed to upload blank excel file for writing new document in Azure for Write To "
               "Excel 365");
  }

  // The worksheet's id, and whether it was added now.
  Result<std::pair<std::string, bool>> Worksheet(const std::string& workbook) {
    const auto find = [&]() -> Result<std::pair<std::string, bool>> {
      const graph::Client graph = Graph();
      const http::Reply reply = TRY(graph.Fetch(graph.GraphRequest(
          "GET", ItemPath(workbook) + net::EscapeSegment(settings_.sheet_name))));
      if (reply.status == http::kNotFound) {
        TRY(json::Parse(reply.body));
        web::Request add = graph.GraphRequest("POST", ItemPath(workbook) + "add");
        add.SetHeader("Content-Type", "application/json");
        TRY(add.SetJsonBody(Object{{"name", settings_.sheet_name}}));
        const http::Reply added = TRY(graph.Fetch(add));
        if (!added.IsSuccess()) {
          return Errorf("failed add worksheet to Office 365, got status code {}, reason {}",
                        added.status, added.StatusText());
        }
        const Value sheet = TRY(json::Parse(added.body));
        return std::pair(val::String(sheet["id"]), true);
      }
      if (!reply.IsSuccess()) {
        return Errorf("failed get worksheet from Office 365, got status code {}, reason {}",
                      reply.status, reply.StatusText());
      }
      const Value sheet = TRY(json::Parse(reply.body));
      return std::pair(val::String(sheet["id"]), false);
    };
    Result<std::pair<std::string, bool>> found = find();
    if (!found) return Verbatim(found.error());
    return found;
  }

  Result<int64_t> FirstBlankRow(const std::string& workbook, const std::string& worksheet) {
    if (settings_.start_column > xlsx::kMaxColumns) {
      return Errorf(
          "failed to find first blank row, column count ({}) was greater than excel max cols ({})",
          settings_.start_column, xlsx::kMaxColumns);
    }
    const std::string path = ItemPath(workbook) + net::EscapeSegment(worksheet) + "/usedRange";
    for (int attempt = 1;; ++attempt) {
      const graph::Client graph = Graph();
      const http::Reply reply = TRY(graph.Fetch(graph.GraphRequest("GET", path)));
      if (reply.IsSuccess()) {
        const WorkbookRange range = TRY(json::Decode<WorkbookRange>(reply.body));
        const bool empty = range.row_count == 1 && range.values.size() == 1 &&
                           range.values[0].size() == 1 && range.values[0][0] == Value("");
        const int64_t next = range.row_index + range.row_count + (empty ? 0 : 1);
        return std::max(next, settings_.start_row);
      }
      // A workbook that was just made may not be ready for its range yet.
      if (reply.status != http::kNotFound || attempt == kUsedRangeAttempts) {
        return Errorf("failed to get Workbook range: {}", reply.body);
      }
      TRY(Authorize(), "failed to re-authorize access token for Write To Excel 365 request");
    }
  }

  Status WriteRange(const std::string& workbook, const std::string& worksheet, int64_t first_row,
                    std::vector<Row> rows) {
    if (rows.empty()) return {};
    const bool header = settings_.output_header && rows.size() >= 2 &&
                        (settings_.write_mode != "Append" || first_row < 2);
    if (rows.size() >= 2 && !header) rows.erase(rows.begin());

    // Graph takes only a rectangle, so short rows are filled out.
    size_t width = 0;
    for (const Row& row : rows) width = std::max(width, row.size());
    const int64_t last_row = first_row + std::ssize(rows) - 1;
    const int64_t last_column = settings_.start_column + static_cast<int64_t>(width) - 1;
    if (last_row > xlsx::kMaxRows) {
      return Errorf(
          "row count exceeds Excel's limit. Starting row: {}, ending row: {}, max allowed rows: {}",
          first_row, last_row, xlsx::kMaxRows);
    }
    if (last_column > xlsx::kMaxColumns) {
      return Errorf(
          "column count exceeds Excel's limit. Starting column: {}, ending column: {}, max "
          "allowed columns: XFD",
          ColumnNumberToName(settings_.start_column), ColumnNumberToName(last_column));
    }
    if (width == 0) return {};

    List values;
    for (Row& row : rows) {
      row.resize(width, Value(""));
      values.emplace_back(List(std::move_iterator(row.begin()), std::move_iterator(row.end())));
    }
    const std::string address = fmt::format("{}{}:{}{}", ColumnNumberToName(settings_.start_column),
                                            first_row, ColumnNumberToName(last_column), last_row);
    const graph::Client graph = Graph();
    web::Request request =
        graph.GraphRequest("PATCH", fmt::format("{}{}/range(address='{}')", ItemPath(workbook),
                                                net::EscapeSegment(worksheet), address));
    request.SetHeader("Content-Type", "application/json");
    TRY(request.SetJsonBody(Object{{"values", std::move(values)}}));
    const http::Reply reply = TRY(graph.Fetch(request));
    if (reply.status != http::kOk) return Errorf("failed to write to excel: {}", reply.body);
    return {};
  }

  Helper& helper_;
  Settings settings_;
  std::string token_;
};

}  // namespace

Outcome WriteToExcel365(Helper& helper, Payload& input) {
  for (std::optional<Payload> batch = input; batch;) {
    Settings settings = TRY(Validate(helper.GetProperties()), "Failed to validate component");
    Excel365 excel(helper, std::move(settings));
    batch = TRY(excel.WriteBatch(*batch));
  }
  return std::nullopt;
}

}  // namespace velmor::action
