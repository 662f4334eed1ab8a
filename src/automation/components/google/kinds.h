// The executors of this family, and what they share.

#pragma once

#include "automation/engine/contract/component.h"
#include "automation/google/api.h"

namespace velmor::action {

// The run's context, limited to "Timeout" milliseconds when that is above 0.
Context RunDeadline(const Helper& helper, int64_t default_milliseconds);

// The hub's proxy settings, if they enable a proxy.
std::optional<http::ProxyChooser> HubProxy(const Helper& helper);

// Fetches an object of Cloud Storage into the payload or a data file.
Outcome GcsDownload(Helper& helper, Payload& input);

// Stores the payload or a data file as an object of Cloud Storage, and hands the payload on.
Outcome GcsUpload(Helper& helper, Payload& input);

// Hands on one payload for each Drive file that it fetches, into the payload or a data file.
Outcome GoogleDriveDownload(Helper& helper, Payload& input);

// Stores the payload or a data file in a Drive folder, and hands the payload on.
Outcome GoogleDriveUpload(Helper& helper, Payload& input);

// Writes the table of its payloads into a sheet of a spreadsheet, and hands the payload on.
Outcome WriteToGoogleSheets(Helper& helper, Payload& input);

// Sends an event to Google Analytics, and hands the payload on.
Outcome GoogleAnalyticsSendEvent(Helper& helper, Payload& input);

}  // namespace velmor::action
