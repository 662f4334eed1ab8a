#include "platform/coordinator/upload_stream.h"

#include "value/msgpack.h"

namespace velmor::coordinator {
namespace {

constexpr uint64_t kBoundary = 0;

Result<std::string> EncodeRow(std::string_view hub_id, const readings::Row& row,
                              const Time& timestamp) {
  const Value values[] = {hub_id,
                          static_cast<uint64_t>(row.id),
                          row.area_id,
                          row.layer_id,
                          row.kind_id,
                          timestamp,
                          row.data,
                          row.data_type,
                          row.data_id,
                          row.virtual_device_id,
                          row.physical_device_id};
  std::string record;
  for (const Value& value : values) TRY(msgpack::Append(record, value));
  return record;
}

}  // namespace

UploadStream::UploadStream(
    Context context, std::string hub_id, readings::Scan rows, Status& failure,
    std::function<void(const readings::Row& row, const Error& error)> skipped)
    : context_(std::move(context)),
      hub_id_(std::move(hub_id)),
      rows_(std::move(rows)),
      failure_(failure),
      skipped_(std::move(skipped)) {}

Result<size_t> UploadStream::Read(std::span<char> buffer) {
  while (position_ == ready_.size() && !ended_) {
    if (failure_) failure_ = Produce();
    TRY(failure_);
    ready_ = std::exchange(compressed_, {}).Take();
    position_ = 0;
  }

  const size_t count = ready_.copy(buffer.data(), buffer.size(), position_);
  position_ += count;
  return count;
}

Status UploadStream::Produce() {
  std::string content;
  if (!std::exchange(begun_, true)) TRY(msgpack::Append(content, kBoundary));

  const std::vector<readings::Row> batch = TRY(rows_.NextBatch(context_));
  for (const readings::Row& row : batch) {
    // A row that another program wrote with a time stamp of its own form would otherwise stop
    // every later push at the same place.
    const Result<Time> timestamp = readings::ParseStoredTime(row.timestamp);
    if (!timestamp && skipped_) {
      skipped_(row, timestamp.error());
      continue;
    }
    const std::string record = TRY(EncodeRow(hub_id_, row, TRY(timestamp)));
    TRY(msgpack::Append(content, record.size()));
    content += record;
  }
  if (!batch.empty()) return compressor_.Write(content);

  TRY(msgpack::Append(content, kBoundary));
  TRY(compressor_.Write(content));
  TRY(compressor_.Close());
  ended_ = true;
  return {};
}

}  // namespace velmor::coordinator
