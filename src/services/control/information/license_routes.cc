/*
 * Serves the open source licenses that are embedded in the program, as JSON records made from a
 * CSV table and as one plain text file. Both handlers fetch their document by name through the
 * same lookup, whose error becomes theirs when the name is not embedded.
 */
#include "base/csv.h"
#include "base/embedded.h"
#include "net/http/files.h"
#include "services/control/information/routes.h"
#include "services/control/replies/replies.h"

namespace velmor {

// Must stay outside `control`, as the namespace is part of the name that the linker looks for.
EmbeddedFiles LicenseFiles();

namespace control {
namespace {

struct LicenseRecord {
  std::string library;
  std::string url;
  std::string license;

  static constexpr auto kFields = Fields(Field("LibraryName", &LicenseRecord::library),
                                         Field("LicenseURL", &LicenseRecord::url),
                                         Field("LicenseName", &LicenseRecord::license));
};

Result<std::string> Document(std::string_view name) {
  const std::optional<std::string_view> content = FindEmbedded(LicenseFiles(), name);
  if (!content) return Errorf("open {}: file does not exist", name);
  return std::string(*content);
}

Result<http::Response> GetLicenseData(http::Request& /*request*/) {
  StringReader document(TRY(Document("open-source-licenses.csv")));
  csv::RecordReader rows(document);
  std::vector<LicenseRecord> records;
  // A row that cannot be parsed fails the whole request; no partial list is sent.
  while (std::optional<csv::Record> row = TRY(rows.Next())) {
    csv::Record& fields = *row;
    // Makes the three accesses below valid for every row: a short one gets empty texts, and
    // surplus columns are dropped.
    fields.resize(LicenseRecord::kFields.kCount);
    // Columns are taken by position, so their order must be library, URL, license.
    records.push_back({fields[0], fields[1], fields[2]});
  }
  return JsonReply(records);
}

Result<http::Response> GetLicenseText(http::Request& request) {
  // HTTP dates have no fractions of a second, so 12:00:05.9 is sent as 12:00:05. The date is that
  // of the request.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string text = TRY(Document("open-source-licenses.txt"));
  return http::FileContentResponse(request, "licenses.txt", std::move(text),
                                   {{"Last-Modified", http::FormatDate(now)}});
}

}  // namespace

void AddLicenseRoutes(const http::Router& api) {
  http::Router routes = api.Group("/loomixinfo/open-source-licenses");
  routes.Get("/data", GetLicenseData);
  routes.Get("/plaintext", GetLicenseText);
}

}  // namespace control
}  // namespace velmor
