/*
 * Turns stored calendar rows into the calendars that are exchanged, and back, with the business
 * days kept as one JSON blob in the row. A deletion stamps deleted_at and leaves updated_at alone,
 * so whatever reads a change time takes deleted_at for the deleted rows. Setting a calendar stamps
 * no time.
 */
#include "services/admin/store/calendars.h"

#include <algorithm>

#include "base/uuid.h"
#include "services/admin/store/model.h"
#include "value/json.h"

namespace velmor::admin {

std::pair<BizCal, Status> BizCalModel::GetBizCal() const {
  BizCal calendar{.uuid = uuid, .deleted = deleted_at.has_value(), .name = name};
  const Time& changed = deleted_at ? *deleted_at : updated_at;
  // A zero time leaves updated_at unset, so the field is omitted from the encoded calendar.
  if (!changed.IsZero()) calendar.updated_at = FormatRfc3339(changed);
  Status decoded;
  if (biz_days && !biz_days->bytes.empty()) {
    decoded = json::DecodeInto(biz_days->bytes, calendar.business_days);
  }
  return {std::move(calendar), decoded};
}

Status BizCalModel::SetBizCal(const BizCal& calendar) {
  if (uuid.empty()) uuid = Uuid::Random().ToString();
  name = calendar.name;
  biz_days = SqlBlob{TRY(json::Encode(calendar.business_days))};
  return {};
}

TableDefinition BizCalTable() {
  return {.name = std::string(kBizCalTable),
          .columns = ColumnsOf<BizCalModel>(),
          .primary_key = {"uuid"}};
}

std::string FormatCalendarChange(const Time& time) { return FormatRfc3339FixedNano(time.Utc()); }

Status DeleteBizCal(const Executor& database, std::string_view uuid, const Time& time) {
  // The condition keeps the time of the first deletion: a second call matches no row and still
  // succeeds.
  TRY(database.Execute(
      fmt::format("UPDATE biz_cal_models SET deleted_at = ? WHERE uuid = ? AND {}", kNotDeleted),
      time, uuid));
  return {};
}

Result<std::optional<Time>> GetBizCalLastUpdated(const Executor& database) {
  // The times are stored as local texts with the offset of their day, which sort as texts only
  // while the offset stays: the instants are compared instead. Calendars are few.
  const std::vector<Time> changes = TRY(database.All<Time>(
      fmt::format("SELECT updated_at FROM biz_cal_models WHERE {} UNION ALL "
                  "SELECT deleted_at FROM biz_cal_models WHERE deleted_at IS NOT NULL",
                  kNotDeleted)));
  // max_element() would give the end of an empty list, which must not be dereferenced.
  if (changes.empty()) return std::nullopt;
  return *std::max_element(changes.begin(), changes.end());
}

}  // namespace velmor::admin
