/*
 * Reads trigger files into a LoadedTriggers, first from the installation's own folder and then
 * from the "triggers" folder of each app. A FolderLoader handles one such folder: it decodes each
 * file, hands the document to the adder for events or timers, and counts the outcomes for the log.
 * Calendars are read only when a trigger names one. A file that fails is logged and counted, and
 * the rest still load.
 */
#include "automation/triggers/loader.h"

#include <map>

#include "automation/triggers/trigger_file.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/apps.h"
#include "platform/storage/storage.h"
#include "value/json.h"
#include "value/structure.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kEventsFolder = "events";
constexpr std::string_view kTimersFolder = "timers";
constexpr std::string_view kCalendarsFolder = "calendars";
constexpr std::string_view kFileEnding = ".json";

enum class Outcome { kLoaded, kFailed, kDisabled };

// JSON keeps its whole numbers as YAML does, so that a condition on an identifier or a counter past
// 2^53 compares with the number written, not with the double nearest to it.
Result<Value> DecodeTriggerFile(std::string content) {
  // The first byte alone decides, so JSON that begins with a blank goes to the other parser.
  if (content.starts_with('{') || content.starts_with('[')) {
    return json::Parse(content, {.integers = true});
  }
  return val::UnmarshalObject(Blob{std::move(content)});
}
using Tally = std::map<Outcome, int>;

// Loads one trigger folder.
class FolderLoader {
 public:
  // scope_ carries a callback bound to this object, so the loader must stay at its address and
  // outlive the use of that callback.
  FolderLoader(const log::Logger& logger, const Time& now, std::string folder, std::string app_id,
               LoadedTriggers& loaded)
      : logger_(logger),
        now_(now),
        folder_(std::move(folder)),
        scope_{std::move(app_id), std::bind_front(&FolderLoader::LoadCalendar, this)},
        loaded_(loaded) {}

  void Load() {
    const Tally events = LoadFiles(kEventsFolder, &FolderLoader::AddEventTrigger);
    const Tally timers = LoadFiles(kTimersFolder, &FolderLoader::AddTimerTrigger);

    const std::string source = scope_.app_id.empty() ? "*global*" : scope_.app_id;
    // An empty tally means that no file had the right ending. A folder whose triggers all failed
    // or are disabled is still reported.
    if (events.empty() && timers.empty()) {
      logger_.Info("no found triggers in {}", source);
      return;
    }
    logger_.Info("loaded triggers from {}", source);
    Report(kEventsFolder, events);
    Report(kTimersFolder, timers);
  }

 private:
  // Fails when the document does not parse.
  using Adder = Result<Outcome> (FolderLoader::*)(const Value& document);

  Tally LoadFiles(std::string_view subfolder, Adder add) {
    Tally tally;
    const std::string files = JoinPath(folder_, subfolder);
    // A folder that cannot be listed counts as empty, without a log line.
    for (const FolderEntry& entry : ListFolder(files).value_or(std::vector<FolderEntry>())) {
      if (entry.name.ends_with(kFileEnding)) ++tally[LoadFile(files, entry, add)];
    }
    return tally;
  }

  // Turns each kind of failure into a log line and kFailed, so that one bad file does not stop the
  // loop in LoadFiles.
  Outcome LoadFile(const std::string& folder, const FolderEntry& entry, Adder add) {
    const std::string& path = entry.path;
    Result<std::string> content = ReadTriggerFile(folder, entry.name);
    if (!content) {
      logger_.Error("failed to read {}: {}", Quote(path), content.error());
      return Outcome::kFailed;
    }

    const Result<Value> document = DecodeTriggerFile(std::move(*content));
    if (!document) {
      logger_.Warn("failed to unmarshal {}: {}", Quote(path), document.error());
      return Outcome::kFailed;
    }

    const Result<Outcome> outcome = (this->*add)(*document);
    if (!outcome) logger_.Error("failed to parse {}: {}", Quote(path), outcome.error());
    return outcome.value_or(Outcome::kFailed);
  }

  Result<Outcome> AddEventTrigger(const Value& document) {
    // An empty optional is a trigger that is switched off, which is no error.
    std::optional<EventTrigger> trigger = TRY(ParseEventTrigger(document, scope_));
    if (!trigger) return Outcome::kDisabled;

    loaded_.events.push_back(std::move(*trigger));
    return Outcome::kLoaded;
  }

  Result<Outcome> AddTimerTrigger(const Value& document) {
    std::optional<TimerTrigger> timer = TRY(ParseTimerTrigger(document, scope_));
    if (!timer) return Outcome::kDisabled;

    Result<cron::Schedule> schedule = timer->MakeSchedule();
    if (!schedule) {
      logger_.Error("failed to add schedule: {}", schedule.error());
      // Returned as an outcome and not as an error, because LoadFile would log an error a second
      // time, as a failure to parse.
      return Outcome::kFailed;
    }
    loaded_.timers.push_back({std::move(*schedule), std::move(*timer)});
    return Outcome::kLoaded;
  }

  // A file is read once, so the zone of the first trigger that names it decides where it begins.
  Result<std::shared_ptr<const Calendar>> LoadCalendar(const std::string& id, Zone zone) {
    // Creates a null entry for a new id. If a step below fails, the entry stays null, and the next
    // trigger that names the calendar tries again. After a success, triggers share the one object.
    std::shared_ptr<const Calendar>& calendar = calendars_[id];
    if (calendar != nullptr) return calendar;

    const std::string text = TRY(ReadCalendarFile(id), "failed to read");
    const Object document = TRY(json::Decode<Object>(text), "failed to unmarshal");
    Calendar parsed = TRY(Calendar::Parse(document, now_.In(zone)), "failed to parse");
    calendar = std::make_shared<const Calendar>(std::move(parsed));
    return calendar;
  }

  Result<std::string> ReadCalendarFile(const std::string& id) const {
    // The id "open" names calendars/open.json in this loader's own folder.
    return ReadTriggerFile(JoinPath(folder_, kCalendarsFolder),
                           fmt::format("{}{}", id, kFileEnding));
  }

  // Other programs write these folders, so a link or a pipe there is no file. The control manager
  // stores no larger file, and each reload reads them all.
  static Result<std::string> ReadTriggerFile(const std::string& folder, const std::string& name) {
    return ReadSharedFile(folder, name, storage::kLargestFileEntry);
  }

  // Takes a copy because operator[] inserts a zero for an outcome that did not occur.
  void Report(std::string_view what, Tally tally) const {
    if (tally.empty()) return;
    const int loaded = tally[Outcome::kLoaded];
    const int failed = tally[Outcome::kFailed];
    const int disabled = tally[Outcome::kDisabled];
    logger_.Info(" {} loaded: {}, failed: {}, disabled: {}", what, loaded, failed, disabled);
  }

  const log::Logger& logger_;
  // The same for all folders of one load, so calendars do not depend on how long the loading
  // takes.
  const Time now_;
  const std::string folder_;
  const FileScope scope_;
  LoadedTriggers& loaded_;
  // Kept per folder, so two apps may use the same id for different calendars, and a reload reads
  // the files anew.
  std::map<std::string, std::shared_ptr<const Calendar>> calendars_;
};

}  // namespace

Status MakeTriggerFolders(const std::string& source_folder) {
  // Stops at the first folder that cannot be made.
  for (const std::string_view subfolder : {kEventsFolder, kTimersFolder, kCalendarsFolder}) {
    TRY(MakeFolders(JoinPath(source_folder, subfolder)));
  }
  return {};
}

LoadedTriggers LoadAllTriggers(const log::Logger& logger, const std::string& source_folder,
                               const Time& now) {
  LoadedTriggers loaded;
  // The empty app id marks the installation's own triggers, which come before those of the apps in
  // the result.
  FolderLoader(logger, now, source_folder, "", loaded).Load();

  // Reports success whatever became of the files, since Load has already logged their failures.
  const auto load_app = [&](const std::string& path, const std::string& id) -> Status {
    FolderLoader(logger, now, JoinPath(path, "triggers"), id, loaded).Load();
    return {};
  };
  const auto skip_app = [&](const Error& error) -> Status {
    logger.Error("failed to examine app: {}", error);
    return {};
  };
  installation::WalkApps(load_app, skip_app).Ignore();  // Only these two could make it fail.
  return loaded;
}

}  // namespace velmor::triggers
