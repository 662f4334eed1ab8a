#include "automation/components/reading_store/reading_store.h"

#include "base/embedded.h"
#include "base/utf8.h"
#include "platform/coordinator/client.h"
#include "platform/installation/hub_settings.h"
#include "platform/installation/paths.h"
#include "platform/readings/store_reader.h"
#include "platform/readings/window.h"

namespace velmor {
EmbeddedFiles ReadingStoreFiles();
}

namespace velmor::action {
namespace {

// The members that a reading has wherever it comes from. Data of an unknown type is null. A NaN or
// an infinity stays its text, as triggers hand it on: as a number, it made every JSON form of a
// payload that held it fail, so that a file of the readings written from it was left empty.
template <typename Stored>
Result<Object> DescribeReading(const Stored& stored, const Time& timestamp) {
  Value data;
  if (const auto type = readings::ExactDataType(stored.data_type)) {
    data = TRY(readings::DataFromStringForJson(stored.data, *type), "failed to convert data");
  }
  return Object{{"AreaId", stored.area_id},
                {"LayerId", stored.layer_id},
                {"KindId", stored.kind_id},
                {"VirtualDeviceId", stored.virtual_device_id},
                {"PhysicalDeviceId", stored.physical_device_id},
                {"DataId", stored.data_id},
                {"DataType", stored.data_type},
                {"Timestamp", timestamp},
                {"Data", std::move(data)}};
}

Result<readings::Selection> ReadSelection(const Properties& properties) {
  const Validator is_scale = InIgnoreCase({"records", "milliseconds", "seconds", "minutes", "hours",
                                           "days", "weeks", "months", "years"});
  // Lowered as the check lowers it, so that a name it lets through is the one it matched.
  const std::string scale = utf8::ToLower(TRY(properties.GetStringRequired("Timescale", is_scale)));
  readings::Selection selection{
      .area_id = properties.GetStringDefault("AreaId"),
      .layer_id = properties.GetStringDefault("LayerId"),
      .physical_device_id = properties.GetStringDefault("PhysicalDeviceId")};
  if (properties.GetBoolDefault("AllRecords", false)) return selection;

  const int64_t count = properties.GetIntDefault("FromPrevious", 1);
  if (count <= 0) return Error("FromPrevious must be greater than 0 if not AllRecords");
  if (scale == "records") {
    selection.newest = count;
  } else {
    const bool rounding = properties.GetBoolDefault("TimeRounding", true);
    const readings::Window window = readings::LookBack(Time::Now(), count, scale, rounding);
    selection.start = window.start;
    selection.end = window.end;
  }
  return selection;
}

bool SelectsEverything(const readings::Selection& selection) {
  return !selection.newest && !selection.start && selection.area_id.empty() &&
         selection.layer_id.empty() && selection.physical_device_id.empty();
}

Result<coordinator::Client> CreateCoordinatorClient(const Helper& helper) {
  const installation::ControlManagerConfig settings = TRY(installation::LoadControlManagerConfig());
  if (settings.coordinator.host.empty() || settings.server_id.empty()) {
    return Error("no coordinator information in wcm.config");
  }

  coordinator::Client client(settings.coordinator.host, settings.server_id);
  const std::shared_ptr<const http::ProxyChooser> proxy = helper.GetProxyFunc();
  client.SetProxy(proxy ? *proxy : http::ProxyChooser());
  return client;
}

// One call's way through the readings that the component's properties select.
class Search {
 public:
  enum class Goal { kPostAll, kFindAny };

  Search(Helper& helper, Payload& input, Goal goal) : helper_(helper), input_(input), goal_(goal) {}

  // Tells whether any reading passed the filter.
  Result<bool> Run() {
    const Properties& properties = helper_.GetProperties();
    const readings::Selection selection = TRY(ReadSelection(properties));
    if (const std::string filter = properties.GetStringDefault("Filter"); !filter.empty()) {
      filter_ = TRY(helper_.NewExpression(filter), "failed to expression");
    }

    const bool remote = properties.GetBoolDefault("IsCoordinator", false);
    TRY(remote ? AskCoordinator(selection) : ReadStore(selection));
    return count_ > 0;
  }

 private:
  Status ReadStore(const readings::Selection& selection) {
    if (SelectsEverything(selection)) {
      return Error("AreaId/LayerId/PhysicalDeviceId cannot allow empty with AllRecords true");
    }

    const Context& context = helper_.GetContext();
    const readings::StoreReader store =
        TRY(readings::StoreReader::Open(installation::ReadingStoreFile()), "failed to open");
    readings::Scan scan = TRY(store.Select(context, selection), "failed to query");
    while (true) {
      const std::vector<readings::Row> rows = TRY(scan.NextBatch(context), "failed to query");
      if (rows.empty()) return {};
      for (const readings::Row& row : rows) {
        TRY(TakeRow(row));
        if (goal_ == Goal::kFindAny && count_ > 0) return {};
      }
    }
  }

  Status TakeRow(const readings::Row& row) {
    TRY(helper_.GetContext().Check());
    const Time timestamp =
        TRY(readings::ParseStoredTime(row.timestamp), "failed to convert timestamp");
    Object reading = TRY(DescribeReading(row, timestamp));

    const auto name_of = [this](std::string_view category, std::string_view id) {
      return helper_.LookupIdMap(category, id).value_or("Unknown");
    };
    reading["AreaName"] = name_of("AreaId", row.area_id);
    reading["LayerName"] = name_of("LayerId", row.layer_id);
    reading["KindName"] = name_of("KindId", row.kind_id);
    reading["PhysicalDeviceName"] = name_of("PhysicalDeviceId", row.physical_device_id);
    return Offer(std::move(reading), row.id);
  }

  Status AskCoordinator(const readings::Selection& selection) {
    const coordinator::Client client =
        TRY(CreateCoordinatorClient(helper_), "failed to prepare coordinator client");
    const coordinator::SensorDataListOption options{
        .start = selection.start,
        .end = selection.end,
        .limit = selection.newest.value_or(0),
        .last_records = selection.newest.value_or(0),
        .hub_id = helper_.GetProperties().GetStringDefault("HubId"),
        .area_id = selection.area_id,
        .layer_id = selection.layer_id,
        .physical_device_id = selection.physical_device_id,
        .order_by_id = true};
    if (SelectsEverything(selection) && options.hub_id.empty()) {
      return Error("HubId/AreaId/LayerId/PhysicalDeviceId cannot allow empty with AllRecords true");
    }

    // The answer can be complete before the reply is: a gate needs only one reading, and the
    // newest N are N readings. What a coordinator sends beyond, even without end, is not read.
    int64_t received = 0;
    bool complete = false;
    Status taken;
    const auto take = [&](const coordinator::SensorData& stored) -> Status {
      taken = TakeAnswer(stored);
      TRY(taken);
      ++received;
      complete = (goal_ == Goal::kFindAny && count_ > 0) ||
                 (selection.newest && received >= *selection.newest);
      return complete ? Error("the answer is complete") : Status();
    };
    const Status answered = client.QuerySensorData(helper_.GetContext(), options, take);
    TRY(taken);
    if (complete || answered) return {};
    return Verbatim(answered.error());
  }

  Status TakeAnswer(const coordinator::SensorData& stored) {
    TRY(helper_.GetContext().Check());
    Object reading = TRY(DescribeReading(stored, stored.timestamp));
    reading["HubID"] = stored.hub_id;
    reading["RowID"] = stored.row_id;
    return Offer(std::move(reading), stored.id);
  }

  Status Offer(const Value& reading, Value id) {
    if (filter_) {
      const Result<bool> accepted = helper_.EvalBool(*filter_, &input_, {{"Value", reading}});
      if (!TRY(accepted, "failed to eval expression")) return {};
    }

    ++count_;
    if (goal_ == Goal::kFindAny) return {};
    Payload output = NewPayload(reading);
    output.variables.Set("Id", std::move(id));
    output.variables.Set("Count", count_);
    TRY(helper_.PostPayload(std::move(output), input_), "failed to post payload");
    return {};
  }

  Helper& helper_;
  Payload& input_;
  Goal goal_;
  std::optional<expression::Expression> filter_;
  int64_t count_ = 0;
};

Outcome SensorDataDb(Helper& helper, Payload& input) {
  const bool continue_on_empty = helper.GetProperties().GetBoolDefault("ContinueOnEmpty", false);
  const bool found = TRY(Search(helper, input, Search::Goal::kPostAll).Run());
  if (found || !continue_on_empty) return std::nullopt;
  return NewPayload(nullptr);
}

Outcome SensorDataDbIfZero(Helper& helper, Payload& input) {
  if (TRY(Search(helper, input, Search::Goal::kFindAny).Run())) return std::nullopt;
  return NewPayload(input.GetPayload());
}

}  // namespace

Family ReadingStoreFamily() {
  return {
      .kinds = {{"SensorDataDB", SensorDataDb}, {"SensorDataDBIfZero", SensorDataDbIfZero}},
      .specification = ReadingStoreFiles().front().content,
  };
}

}  // namespace velmor::action
