// Calendars of Exchange Online users and rooms, signed in by client credentials.

#include <optional>

#include "automation/components/microsoft/kinds.h"
#include "automation/graph/client.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/url.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

constexpr std::string_view kListEvents = "MicrosoftExchangeListEventsClientCredentials";
constexpr std::string_view kUpdateEvent = "MicrosoftExchangeUpdateEventClientCredentials";

struct ListSettings {
  std::vector<std::string> users;
  std::optional<Pattern> subject;
  Time start;
  Time end;
  std::optional<Time> reference;  // When only the events in progress then count.
  std::string query;
  std::string tenant_id;
};

std::optional<Time> ParseFormats(std::string_view text) {
  if (const Result<Time> time = ParseTime("01/02/2006 3:04:05 PM", text, Zone::Local())) {
    return *time;
  }
  if (const Result<Time> time = ParseRfc3339(text)) return *time;
  if (const Result<Time> date = ParseTime(kLayoutDate, text, Zone::Local())) return *date;
  if (const std::optional<Time> time = TodayAt("15:04:05", text)) return time;
  return TodayAt("15:04", text);
}

Result<Time> ReadBound(const Properties& properties, std::string_view name,
                       std::string_view missing) {
  const std::string text = Trimmed(properties, name);
  if (text.empty()) return Errorf("invalid {}, must specify the {} date", name, missing);
  const std::optional<Time> time = ParseFormats(text);
  if (!time) return Errorf("invalid {}", name);
  return *time;
}

// Percent-encoded, blanks included, so that the query can be sent as it stands.
std::string QueryValue(std::string_view text) {
  return ReplaceAll(net::EscapeQuery(text), "+", "%20");
}

std::string UtcText(const Time& time) { return FormatTime(time.Utc(), "2006-01-02T15:04:05Z"); }

Result<ListSettings> ReadList(const Properties& properties) {
  ListSettings settings;
  const int64_t limit = properties.GetIntDefault("Limit", 50);

  const std::string given = properties.GetStringDefault("UserResourceIds");
  std::string_view ids = TrimSpace(given);
  if (ids.empty()) return Error("invalid UserResourceIds, must contain at least one id");
  ConsumePrefix(ids, "[");
  if (ids.ends_with(']')) ids.remove_suffix(1);
  for (const std::string& entry : Split(ids, ",")) {
    const std::string id(TrimSpace(ReplaceAll(entry, "\"", "")));
    if (!id.empty()) settings.users.push_back(id);
  }
  if (settings.users.empty()) {
    return Error("invalid UserResourceIds, must contain at least one non-empty string for an id");
  }

  if (properties.GetBoolDefault("CurrentlyOngoing", true)) {
    std::tie(settings.start, settings.end) = Today();
    settings.reference = Time::Now();
  } else if (properties.GetBoolDefault("HappeningToday", false)) {
    std::tie(settings.start, settings.end) = Today();
  } else {
    settings.start = TRY(ReadBound(properties, "StartDateTime", "start"));
    settings.end = TRY(ReadBound(properties, "EndDateTime", "end"));
  }

  std::string select = Trimmed(properties, "FreeformSelectString");
  if (select.empty()) {
    select = "subject,start,end,locations,organizer,attendees,isAllDay";
    if (properties.GetBoolDefault("IncludeCancelled", false)) select += ",isCancelled";
  }
  std::vector<std::string> query = {"startDateTime=" + UtcText(settings.start),
                                    "endDateTime=" + UtcText(settings.end),
                                    "$orderBy=start/dateTime", "$select=" + QueryValue(select)};
  if (const std::string filter = Trimmed(properties, "FreeformFilterString"); !filter.empty()) {
    query.push_back("$filter=" + QueryValue(filter));
  }
  if (limit >= 0) query.push_back(fmt::format("$top={}", limit));
  settings.query = Join(query, "&");

  if (const std::string subject = Trimmed(properties, "Subject"); !subject.empty()) {
    const std::string condition =
        properties.GetStringDefault("SubjectMatchCondition", "ExactMatch");
    if (!IsNameCondition(condition)) return Error("invalid SubjectMatchCondition");
    settings.subject = TRY(NameCondition(subject, condition),
                           "failed to make regex out of Subject. Did you accidentally include "
                           "some invalid characters?");
  }
  settings.tenant_id = Trimmed(properties, "TenantId");
  if (settings.tenant_id.empty()) return Error("TenantId must be present");
  return settings;
}

// A "dateTime" and "timeZone" pair as Graph writes them: seven digits of fraction, then a zone's
// abbreviation.
std::optional<Time> EventTime(const Value& moment) {
  const std::string* date_time = moment["dateTime"].IfText();
  const std::string* zone = moment["timeZone"].IfText();
  if (!date_time || !zone) return std::nullopt;
  const Halves fraction = Cut(*date_time, ".");
  if (!fraction.found || fraction.after.size() != 7 || !IsAllDigits(fraction.after) ||
      zone->empty() || !std::ranges::all_of(*zone, IsAsciiLetter)) {
    return std::nullopt;
  }
  const Result<Time> time =
      ParseTime("2006-01-02T15:04:05.0000000 MST", *date_time + " " + *zone, Zone::Local());
  return time ? std::optional(*time) : std::nullopt;
}

bool IsOngoing(const std::optional<Time>& reference, const graph::GraphEvent& event) {
  if (!reference) return true;
  const std::optional<Time> start = EventTime(event.start);
  const std::optional<Time> end = EventTime(event.end);
  return start && end && *start<*reference&& * end> * reference;
}

Outcome ListEvents(Helper& helper, const ListSettings& settings) {
  const std::string token =
      TRY(graph::GetToken(helper, settings.tenant_id), "failed to get access token");
  const graph::Client client(helper, helper.GetContext(), token);

  Object calendars;
  for (size_t index = 0; index < settings.users.size(); ++index) {
    const std::string& user = settings.users[index];
    helper.Log().Debug("getting events for room #{} ({})", index + 1, user);
    web::Request request = client.GraphRequest(
        "GET",
        fmt::format("/v1.0/users/{}/calendarView?{}", net::EscapeSegment(user), settings.query));
    request.SetHeader("Accept", "application/json");
    const http::Reply reply =
        TRY(client.Fetch(request), "failed to send graph event query request for room id {}", user);
    if (reply.status != http::kOk) {
      return Errorf("failed to query graph events: {} - {}", reply.status, reply.body);
    }
    const auto page = TRY(json::Decode<graph::GraphResponse<graph::GraphEvent>>(reply.body),
                          "failed to decode the returned graph");
    if (!page.error.IsNull() && !(page.error.IsObject() && page.error.Members().empty())) {
      return Errorf("graph query succeeded but the result was an error: {}",
                    TRY(json::Encode(page.error)));
    }

    List kept;
    for (const graph::GraphEvent& event : page.value) {
      if (settings.subject && !settings.subject->Matches(event.subject)) continue;
      if (!IsOngoing(settings.reference, event)) continue;
      kept.push_back(TRY(ToValue(event)));
    }
    calendars[user] = kept.empty() ? Value() : Value(std::move(kept));
  }
  return NewPayload(std::move(calendars));
}

struct UpdateSettings {
  std::string user;
  std::string event;
  std::string status;
  bool continue_on_404 = true;
  std::string tenant_id;
};

Result<UpdateSettings> ReadUpdate(const Properties& properties) {
  UpdateSettings settings;
  settings.user = Trimmed(properties, "UserResourceId");
  if (settings.user.empty()) return Error("invalid UserResourceId");
  settings.event = Trimmed(properties, "EventId");
  if (settings.event.empty()) return Error("invalid: EventId, must supply an event id");
  settings.status = properties.GetStringDefault("EventStatus", "(None)");
  if (settings.status != "Accept" && settings.status != "Decline" &&
      settings.status != "TentativelyAccept" && settings.status != "(None)") {
    return Error("invalid EventStatus");
  }
  settings.continue_on_404 = properties.GetBoolDefault("ContinueOn404", true);
  settings.tenant_id = Trimmed(properties, "TenantId");
  if (settings.tenant_id.empty()) return Error("TenantId must be present");
  return settings;
}

Outcome UpdateEvent(Helper& helper, const UpdateSettings& settings) {
  Payload output = NewPayload(Blob());
  if (settings.status == "(None)") {
    helper.Log().Info("Update Status is (None), skipping");
    output.variables.Set("Skipped", true);
    return output;
  }

  const std::string token =
      TRY(graph::GetToken(helper, settings.tenant_id), "failed to get access token");
  const graph::Client client(helper, helper.GetContext(), token);
  web::Request request = client.GraphRequest(
      "POST", fmt::format("/v1.0/users/{}/events/{}/{}", net::EscapeSegment(settings.user),
                          net::EscapeSegment(settings.event), settings.status));
  // A redirect that made the answer a GET, or took it to another server, would leave the event
  // unanswered while the reply of that other page decided the outcome.
  request.redirects = http::RedirectPolicy::kSameHostSecure;
  const http::Reply reply = TRY(client.Fetch(request), "failed to send event update request");
  if (reply.status == http::kAccepted) {
    output.variables.Set("Skipped", false);
  } else if (reply.status == http::kNotFound && settings.continue_on_404) {
    helper.Log().Info("event id not found, but ContinueOn404 was set, skipping");
    output.variables.Set("Skipped", true);
  } else {
    return Errorf("failed to update graph Event: {} - {}", reply.status, reply.body);
  }
  return output;
}

}  // namespace

Outcome ExchangeListEvents(Helper& helper, Payload& /*input*/) {
  const Result<ListSettings> settings = ReadList(helper.GetProperties());
  if (!settings) return SettingsError(kListEvents, settings.error());
  Outcome outcome = ListEvents(helper, *settings);
  if (!outcome) return RunError(kListEvents, outcome.error());
  return outcome;
}

Outcome ExchangeUpdateEvent(Helper& helper, Payload& /*input*/) {
  const Result<UpdateSettings> settings = ReadUpdate(helper.GetProperties());
  if (!settings) return SettingsError(kUpdateEvent, settings.error());
  Outcome outcome = UpdateEvent(helper, *settings);
  if (!outcome) return RunError(kUpdateEvent, outcome.error());
  return outcome;
}

}  // namespace velmor::action
