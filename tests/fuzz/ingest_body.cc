// What the coordinator's ingest makes of any body that a hub may push, through the HTTP request's
// body reader into a scratch store: a reply of 200, 400 or 500, and for any refusal no row left
// behind. The first byte picks the form, whether the rows update, and whether the rest is sent
// gzip-compressed, so that the readers behind the decompression see the fuzzer's bytes.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/archive/deflate.h"
#include "base/file.h"
#include "base/io.h"
#include "net/http/server_testing.h"
#include "services/admin/sensors/sensor_ingest.h"
#include "services/admin/sensors/sensor_routes.h"
#include "services/admin/store/sqlite_database.h"
#include "value/json.h"
#include "value/record.h"

namespace {

using namespace velmor;  // NOLINT(google-build-using-namespace)

struct Scratch {
  TemporaryFolder folder = TemporaryFolder::Create("velmor-fuzz-").value();
  // Nothing here needs to outlast a power cut.
  admin::Database database =
      admin::OpenSqliteDatabase(folder.Path("sensor.db"), {.setup = "PRAGMA synchronous=OFF"})
          .value();
  admin::SensorDataModel model = admin::SensorDataModel::Open(database).value();
};

std::string Gzip(std::string_view bytes) {
  StringWriter out;
  archive::GzipWriter gzip(out);
  if (!gzip.Write(bytes) || !gzip.Close()) std::abort();
  return out.Text();
}

// The envelope's code: its HTTP status is always 200.
struct Envelope {
  int64_t code = 0;
  static constexpr auto kFields = Fields(Field("code", &Envelope::code));
};

int64_t StoredRows(const admin::Database& database) {
  return database.One<int64_t>("SELECT count(*) FROM sensor_data").value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;  // Its folder goes when the fuzzer ends.
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  http::TestRequest request{.method = "POST", .target = "/insertSensorData"};
  constexpr std::string_view kTypes[] = {"application/x-json-sensordata",
                                         "application/x-json-sensordata", admin::kChunkedJsonType,
                                         admin::kChunkedMessagePackType};
  const size_t form = choice & 3;
  request.headers.Set("Content-Type", std::string(kTypes[form]));
  // The plain form is compressed only when it says so; the chunked forms always are.
  if (form == 1) request.headers.Set("Content-Encoding", "gzip");
  const bool compress = (choice & 4) != 0 && form != 0;
  request.body = compress ? Gzip(rest) : std::string(rest);

  const admin::IngestTerms terms{
      .upsert = (choice & 8) != 0,
      .may_access = [](std::string_view hub_id) { return hub_id != "foreign"; }};
  const http::TestReply reply = http::Call(
      [&](http::Request& call) -> Result<http::Response> {
        return admin::StoreIngestBody(scratch.model, call, terms);
      },
      request);
  const int64_t stored = StoredRows(scratch.database);
  const int64_t code = json::Decode<Envelope>(reply.body).value().code;
  if (reply.status != 200 || (code != 200 && code != 400 && code != 403 && code != 500)) {
    std::abort();
  }
  if (code != 200 && stored != 0) std::abort();
  if (stored > 0 && !scratch.database.Execute("DELETE FROM sensor_data")) std::abort();
  return 0;
}
