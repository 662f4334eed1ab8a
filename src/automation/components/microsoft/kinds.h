// The executors of this family, and what they share.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "automation/engine/contract/component.h"
#include "base/pattern.h"

namespace velmor::action {

Outcome OneDriveDownload(Helper& helper, Payload& input);
Outcome SharePointDownload(Helper& helper, Payload& input);
Outcome OneDriveUpload(Helper& helper, Payload& input);
Outcome SharePointUpload(Helper& helper, Payload& input);
Outcome ExchangeListEvents(Helper& helper, Payload& input);
Outcome ExchangeUpdateEvent(Helper& helper, Payload& input);
Outcome WriteToExcel365(Helper& helper, Payload& input);

// How a name condition reads: "ExactMatch", "StartsWith", "Contains" or "Regex".
bool IsNameCondition(std::string_view condition);

// The pattern that finds `text` by `condition`; the first three take the text literally.
Result<Pattern> NameCondition(std::string_view text, std::string_view condition);

// Today in the hub's zone, from its first to its last nanosecond.
std::pair<Time, Time> Today();

// A moment of today in the hub's zone, read by a layout of base/time_layout.h.
std::optional<Time> TodayAt(std::string_view layout, std::string_view text);

// A property's text without surrounding white space; `fallback` when absent.
std::string Trimmed(const Properties& properties, std::string_view name,
                    std::string_view fallback = "");

// The client-credentials kinds word their failures by phase: "could not create <kind> Component"
// for the settings, and "failed to run <kind> Component" for the run.
Error SettingsError(std::string_view kind, const Error& cause);
Error RunError(std::string_view kind, const Error& cause);

}  // namespace velmor::action
