#include "automation/triggers/server/intake.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"
#include "platform/log/allowance.h"
#include "value/json.h"

namespace velmor::triggers {
namespace {

// How many bytes the log shows.
constexpr size_t kShownOfUndecodable = 16;
constexpr size_t kShownOfRefused = 48;
constexpr size_t kShownOfData = 32;
constexpr size_t kShownOfIdentifier = 8;

std::string DumpAscii(std::string_view bytes) {
  std::string dump;
  for (const char byte : bytes) dump += byte >= ' ' && byte <= '~' ? byte : '.';
  return dump;
}

// "61 62 63 abc"
std::string DumpBinary(std::string_view bytes) {
  std::string dump;
  for (const char byte : bytes) dump += EncodeHex({&byte, 1}) + ' ';
  return dump + DumpAscii(bytes);
}

// Cuts no character in two.
std::string DumpData(std::string_view data) {
  std::string dump;
  for (size_t position = 0; position < std::min(data.size(), kShownOfData);) {
    const utf8::Character character = utf8::DecodeFirst(data.substr(position));
    utf8::Append(dump, utf8::IsPrintable(character.code) ? character.code : U'.');
    position += character.size;
  }
  return dump;
}

void LogReading(const log::Logger& traffic, const Value& record) {
  const auto text = [&](std::string_view key) {
    const std::string* member = record[key].IfText();
    return member != nullptr ? std::string_view(*member) : std::string_view();
  };
  traffic.Info("T[{}] D[{}] L[{}] P[{}]", text("DataType"), DumpData(text("Data")),
               text("LayerId").substr(0, kShownOfIdentifier),
               text("PhysicalDeviceId").substr(0, kShownOfIdentifier));
}

// A reading that was taken but not stored is no refusal; the manager has logged it.
void LogRefusal(const log::Logger& traffic, const Status& posted, std::string_view body) {
  if (posted || !IsRefusal(posted.error())) return;
  traffic.Error("400 Bad Request [{}]", DumpAscii(body.substr(0, kShownOfRefused)));
}

Status Refuse(const log::Logger& traffic, std::string_view body) {
  traffic.Error("400 Bad Request [{}]", DumpBinary(body.substr(0, kShownOfUndecodable)));
  return Error("invalid data");
}

}  // namespace

bool IsRefusal(const Error& error) { return !error.Is(kErrNotStored) && !error.Is(kErrCanceled); }

namespace {

Status TakeDecodedReading(Manager& manager, const log::Logger& traffic, std::string_view body,
                          const Value& record, Sender sender) {
  if (!body.starts_with('{') || !record.IsObject()) return Refuse(traffic, body);

  LogReading(traffic, record);
  Status posted = manager.PostEvent(record, sender);
  LogRefusal(traffic, posted, body);
  return posted;
}

}  // namespace

Status TakeReading(Manager& manager, const log::Logger& traffic, std::string_view body,
                   Sender sender) {
  const Value record = body.starts_with('{') ? json::Parse(body).value_or(Value()) : Value();
  return TakeDecodedReading(manager, traffic, body, record, sender);
}

Status TakeReadings(Manager& manager, const log::Logger& traffic, std::string_view body) {
  const bool decodes = body.starts_with('{') || body.starts_with('[');
  return TakeReadings(manager, traffic, body,
                      decodes ? json::Parse(body).value_or(Value()) : Value());
}

Status TakeReadings(Manager& manager, const log::Logger& traffic, std::string_view body,
                    const Value& records) {
  if (!body.starts_with('[')) {
    return TakeDecodedReading(manager, traffic, body, records, Sender::kWaiting);
  }
  const std::span<const Value> members = records.Elements();
  const auto is_record = [](const Value& member) { return member.IsObject(); };
  if (members.empty() || !std::ranges::all_of(members, is_record)) return Refuse(traffic, body);

  // The readings of a batch that is refused are shown only as far as the allowance of a request;
  // those of one that is taken are all shown, the rest once they have been handed on.
  log::EntryAllowance allowance;
  for (const Value& record : members) {
    if (allowance.Take()) LogReading(traffic, record);
  }
  Status posted = manager.PostEvents(members);
  if (posted || !IsRefusal(posted.error())) {
    for (const Value& record : members.last(allowance.LeftOut())) LogReading(traffic, record);
  } else {
    allowance.Finish(traffic, log::Level::kInfo, "readings");
  }
  LogRefusal(traffic, posted, body);
  return posted;
}

}  // namespace velmor::triggers
