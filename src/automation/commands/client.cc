#include "automation/commands/client.h"

#include "automation/commands/console.h"
#include "automation/commands/runs.h"
#include "automation/web/request.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/semaphore.h"
#include "base/task.h"
#include "base/text.h"
#include "platform/bus/client.h"
#include "platform/installation/paths.h"
#include "platform/log/logged.h"
#include "platform/readings/record.h"
#include "value/structure.h"

namespace velmor::commands {
namespace {

// Stands for standard input among the readings.
constexpr std::string_view kPipedReading = "#stdin#";

// Each takes a thread and a connection, here and in the server.
constexpr size_t kMostAtOnce = 64;

// A reading whose type may be any text: judging it is left to the trigger manager.
struct Reading {
  readings::Origin origin;
  std::string timestamp;
  std::string data_type;
  std::string data_id;
  std::string data;

  static constexpr auto kFields =
      Fields(Embed(&Reading::origin), Field("Timestamp", &Reading::timestamp),
             Field("DataType", &Reading::data_type), Field("DataId", &Reading::data_id),
             Field("Data", &Reading::data));
};

readings::DataType InferDataType(std::string_view data) {
  if ((data.starts_with('{') || data.starts_with('[')) && json::IsValid(data)) {
    return readings::DataType::kJson;
  }
  if (ParseInt(data)) return readings::DataType::kInt;
  if (ParseFloat(data)) return readings::DataType::kDouble;
  return readings::DataType::kString;
}

Result<bus::Address> BrokerAddress(const net::Url& url) {
  if (url.scheme == "unix") return bus::Address();
  if (url.scheme != "tcp" && url.scheme != "tls" && url.scheme != "ssl") {
    return Errorf("unknown sheme: {}", url.scheme);
  }
  bus::Address address{.network = url.scheme, .location = url.host};
  if (url.scheme != "tcp" &&
      web::TrustFor("https://" + url.host) == web::Trust::kPlatformCertificate) {
    address.tls =
        TRY(net::TlsContext::Trusting(installation::CertificateFile()), "failed to create client");
  }
  return address;
}

class Client {
 public:
  using Sender = Status (Client::*)(const std::string& record) const;

  Client(const Configuration& configuration, log::Logger logger, net::Url url)
      : configuration_(configuration), logger_(std::move(logger)), url_(std::move(url)) {}

  Status RunActions(std::span<const std::string> actions) const {
    const std::optional<std::string> payload = TRY(log::Logged(logger_, ReadPayload()));
    return ForAll(actions, [&](const std::string& action) { return RunAction(action, payload); });
  }

  Status RunDatareadings(std::span<const std::string> arguments, Sender send) const {
    std::vector<std::string> sources(arguments.begin(), arguments.end());
    if (IsStdinPipe()) sources.emplace_back(kPipedReading);
    return ForAll(sources, [&](const std::string& source) -> Status {
      return (this->*send)(TRY(MakeReading(source)));
    });
  }

  Status Post(const std::string& record) const {
    const http::Reply reply = TRY(web::Fetch({}, Request("POST", record)), "failed to post data");
    if (reply.IsSuccess()) return {};
    return Errorf("failed to post data: {}: {}", reply.StatusText(), TrimSpace(reply.body));
  }

  Status Publish(const std::string& record) const {
    bus::Address broker = TRY(BrokerAddress(url_));
    bus::Client client({.name = "client", .broker = std::move(broker)});
    TRY(client.Publish({}, {.topic = url_.Path(), .body = record}), "failed to post datareadings");
    return {};
  }

 private:
  // Does `work` for `items` concurrently, and logs the failures.
  Status ForAll(std::span<const std::string> items,
                const std::function<Status(const std::string&)>& work) const {
    Semaphore seats(kMostAtOnce);
    TaskGroup tasks;
    for (const std::string& item : items) {
      Semaphore::Permit seat = TRY(seats.Acquire(Context()));
      TRY(tasks.Spawn([&, held = std::move(seat)](const Context&) {
        if (const Status done = work(item); !done) logger_.Error("{}", done.error());
      }));
    }
    TRY(tasks.Wait());
    logger_.Info("finished");
    return {};
  }

  std::string Setting(const std::string& name) const {
    return configuration_.GetString("client." + name);
  }

  // What is sent goes to the daemon named and nowhere else: a redirect is its answer.
  web::Request Request(std::string method, std::string body) const {
    return {.method = std::move(method),
            .url = url_.ToString(),
            .body = std::move(body),
            .trust = web::TrustFor(url_.ToString()),
            .follow_redirects = false};
  }

  Result<std::optional<std::string>> ReadPayload() const {
    if (IsStdinPipe()) return std::optional(TRY(ReadStandardInput()));
    const std::string file = Setting("payload");
    if (file.empty()) return std::optional<std::string>();
    return std::optional(TRY(ReadPayloadFile(file), "failed to read file"));
  }

  Status RunAction(const std::string& action, const std::optional<std::string>& payload) const {
    const action::RunVariables variables = TRY(ReadRunVariables(configuration_, "client"));
    Value run = Object{{"action", action}};
    if (variables.trigger_properties.Length() > 0) {
      run.Set("tp", variables.trigger_properties.GetMap());
    }
    if (variables.trigger_values.Length() > 0) run.Set("tv", variables.trigger_values.GetMap());
    // In lower case, and so not the run's own "Payload": existing actions read it as "cv.payload".
    if (payload) run.Set("in", Object{{"payload", Blob{*payload}}});

    web::Request request = Request("GET", TRY(json::Encode(run), "cannot marshal body"));
    request.SetHeader("Content-Type", "application/json");
    const http::StreamedReply reply = TRY(web::Send({}, request), "failed to do");
    const std::string body = TRY(ReadAll(*reply.body), "failed to read body");

    StringWriter printed;
    TRY(val::PrettyPrintJson(printed, body), "failed to print json");
    PrintBytes(printed.Text());
    return {};
  }

  // `source` is standard input, the name of a file, or else the data itself.
  Result<std::string> MakeReading(const std::string& source) const {
    Reading reading{.origin = {.area_id = Setting("areaid"),
                               .layer_id = Setting("layerid"),
                               .kind_id = Setting("kindid"),
                               .virtual_device_id = Setting("virtualdeviceid"),
                               .physical_device_id = Setting("physicaldeviceid")},
                    .data_type = Setting("datatype"),
                    .data_id = Setting("dataid")};
    if (source == kPipedReading) {
      reading.data = TRY(ReadStandardInput());
    } else {
      Result<std::string> file = ReadPayloadFile(source);
      if (file.Is(kErrTooLarge)) return std::move(file).error();
      reading.data = std::move(file).value_or(source);
    }
    logger_.Info("post data {}", Quote(source));

    if (reading.data_type.empty()) reading.data_type = DataTypeName(InferDataType(reading.data));
    reading.timestamp = FormatRfc3339Nano(Time::Now());
    return TRY(json::Encode(reading), "failed to marshal");
  }

  const Configuration& configuration_;
  const log::Logger logger_;
  const net::Url url_;
};

}  // namespace

Status RunClient(const Configuration& configuration, const std::string& url,
                 std::span<const std::string> arguments) {
  const log::Logger logger = SetUpConsoleLogging(configuration, "stderr");
  const Result<net::Url> target = net::Url::Parse(url);
  if (!target) return log::Logged(logger, Errorf("invalid url format: {}", url));

  const Client client(configuration, logger, *target);
  const std::string path = target->Path();
  if (path == "/action") return client.RunActions(arguments);
  if (path == "/datareadings") return client.RunDatareadings(arguments, &Client::Post);
  if (path == "/kindrel/datareadings") return client.RunDatareadings(arguments, &Client::Publish);
  return log::Logged(logger, Errorf("url path should be /action or /datareadings: {}", url));
}

}  // namespace velmor::commands
