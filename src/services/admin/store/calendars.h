// Business calendars, as stored and as exchanged with hubs and the web interface. A calendar is
// only marked deleted, so that its deletion reaches the hubs as a change.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/admin/store/database.h"
#include "value/record.h"

namespace velmor::admin {

struct BizYear {
  int64_t year = 0;
  std::vector<std::vector<int64_t>> months;  // For each month, its business days.

  static constexpr auto kFields =
      Fields(Field("year", &BizYear::year), Field("months", &BizYear::months));
};

struct BizCal {
  std::string uuid;
  std::optional<std::string> updated_at;  // RFC 3339 in whole seconds.
  bool deleted = false;
  std::string name;
  std::vector<BizYear> business_days;

  static constexpr auto kFields =
      Fields(Field("uuid", &BizCal::uuid), Field("updatedAt", &BizCal::updated_at).OmitEmpty(),
             Field("deleted", &BizCal::deleted), Field("name", &BizCal::name),
             Field("businessDays", &BizCal::business_days));
};

struct BizCalModel {
  std::string uuid;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string name;
  std::optional<SqlBlob> biz_days;

  static constexpr std::tuple kColumns{Column("uuid", &BizCalModel::uuid),
                                       Column("created_at", &BizCalModel::created_at),
                                       Column("updated_at", &BizCalModel::updated_at),
                                       Column("deleted_at", &BizCalModel::deleted_at),
                                       Column("name", &BizCalModel::name),
                                       Column("biz_days", &BizCalModel::biz_days)};

  // The calendar with its days; a decoding error comes with the calendar.
  std::pair<BizCal, Status> GetBizCal() const;
  // Gives the row a UUID when it has none. An encoding error leaves the days as they were.
  Status SetBizCal(const BizCal& calendar);
};

inline constexpr std::string_view kBizCalTable = "biz_cal_models";
TableDefinition BizCalTable();

// A change time as the coordinator announces it to its hubs, which compare such texts as they
// are: RFC 3339 in UTC with all nine digits of the fraction, so that a later change sorts later,
// also within one second and across a change of the local clock's offset.
std::string FormatCalendarChange(const Time& time);

// Marks the calendar deleted at `time`, unless it was already; one that is not there is no error.
Status DeleteBizCal(const Executor& database, std::string_view uuid, const Time& time);

// The latest change of any calendar, a deletion included; none without calendars.
Result<std::optional<Time>> GetBizCalLastUpdated(const Executor& database);

}  // namespace velmor::admin
