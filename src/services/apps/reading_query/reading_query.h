// The reading query "/api/v1/sensordata": rows of the trigger manager's reading store, chosen by
// area, layer and physical device, either the latest ones or those of a window of time, each with
// the names of its identifiers.
//
//   aid, lid, pid   the identifiers that rows must have
//   s, e            a window from s (included) to e (excluded, by default ten minutes from now)
//   fp, ts, tr      otherwise: fp rows, or fp units (ts: "mil", "min", "mo", "r", "s", "h", "d",
//                   "w", "y" by their beginnings) back from now, rounded to whole units when tr

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "net/http/request.h"
#include "platform/installation/identifier_map.h"
#include "platform/readings/store_reader.h"

namespace velmor::apps {

// Reads a bound in the first of seven forms that fits: RFC 3339; date and time with "T" and a
// zone abbreviation, or with no zone (local time); and the same three in basic form (20240501T
// 120000). Fractions may have any number of digits.
Result<Time> ParseBound(std::string_view text);

// Fails with "invalid s: ...", "invalid e: ...", "invalid fp: ...", "invalid tr: ..." or
// "invalid ts: ...".
Result<readings::Selection> ReadSelection(const net::Query& query, const Time& now);

// Writes the rows as a JSON array of records with keys in alphabetical order, each row as it is
// read once the first 64 kB are out, so that no query holds more than that and one row. The store
// is opened read only, for this query alone, and a store that stays busy fails it. The query ends
// with `context`. Fails with "failed to query db: ..." (also for a store that is missing or
// locked), "failed to convert timestamp: ...", "failed to convert data: ..." or a failure of `out`;
// what was written by then is not a whole array.
Status QueryReadings(const Context& context, const std::string& store,
                     const readings::Selection& selection, const installation::IdentifierMap& names,
                     Writer& out);

}  // namespace velmor::apps
