// Paging through readings by time. A page comes with locators: the time stamps from which the pages
// and days on either side of it can be asked for.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/control/readings/record.h"

namespace velmor::control {

// A reading must have one of the identifiers of every list that is not empty.
struct Matching {
  std::vector<std::string> areas;
  std::vector<std::string> layers;
  std::vector<std::string> virtual_devices;
  std::vector<std::string> data_kinds;
  std::vector<std::string> senders;

  static constexpr auto kFields =
      Fields(Field("MatchingAreas", &Matching::areas), Field("MatchingLayers", &Matching::layers),
             Field("MatchingVirtualDevices", &Matching::virtual_devices),
             Field("MatchingDataKinds", &Matching::data_kinds),
             Field("MatchingSenders", &Matching::senders));
};

// The match list of one identifier, where an empty one does not filter.
std::vector<std::string> MatchListOf(std::string id);

// Towards the start, or the end, of the order in which records are shown.
enum class Direction { kPrevious, kNext };

// Asks for the `limit` matching records that come first when travelling from `time`.
struct RecordQuery {
  bool ForRecordsInEarlierTime() const { return newest_first == (direction == Direction::kNext); }

  bool newest_first = true;
  Direction direction = Direction::kNext;
  bool inclusive = true;  // Whether a record at exactly `time` counts.
  // None stands for the end of the store where the travel begins.
  std::optional<Time> time;
  int64_t limit = 0;
  Matching matching;
};

// Answers a query, in the order in which the records are shown.
using RecordRepository = std::function<Result<std::vector<Record>>(const RecordQuery& query)>;

// Locators of the nearest record on one side of a page, and of the nearest one of another UTC day.
// Each is empty when there is no such record.
struct Neighbours {
  std::string row;
  std::string day;
};

struct RecordPage {
  std::vector<Record> records;
  Neighbours previous;
  Neighbours next;
};

// Calls the repository five times at most.
Result<RecordPage> QueryDataRecords(const RecordRepository& repository, const RecordQuery& query);

// The time of a locator. Fails with "invalid locator".
Result<Time> LocateRow(std::string_view locator);

}  // namespace velmor::control
