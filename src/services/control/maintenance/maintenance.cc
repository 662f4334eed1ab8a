/*
 * Turns the retention days of the settings into one round of deletions a day. A cron entry calls
 * Execute, which reads the clock once and hands that time to three steps: log files, media
 * folders, readings. Each step reads its own number of days, has Cutoff make a text of it, and
 * compares names or time stamps with that text, which works because the layouts sort as text in
 * the order of time. A step that gets no cutoff, or cannot list its folder, returns early, and the
 * next one still runs.
 */
#include "services/control/maintenance/maintenance.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "platform/log/log.h"
#include "services/control/periodic_jobs.h"

namespace velmor::control {
namespace {

constexpr std::string_view kLayoutDayFolder = "20060102";
constexpr std::string_view kUnreadableMedia = "Failed to read the media data dir.";

// Reaches back to before the year 1, and keeps the arithmetic from wrapping round.
constexpr int64_t kLongestRetention = 10'000 * 366;

// The text at or before which `subject` is old; none, with a warning, when `days` is no period.
std::optional<std::string> Cutoff(const Time& now, int64_t days, std::string_view layout,
                                  std::string_view subject) {
  if (days <= 0) {
    log::With("retentionDays", days)
        .Warn("{} retention period is invalid value. [{}]", subject, days);
    return std::nullopt;
  }

  // The cap keeps the negation and the day arithmetic in range even for the largest int64_t. A
  // date before the year 1 has no four-digit year that would sort rightly, so it is treated apart:
  // 800,000 days back from 2026 is about 2,190 years, and such a period must delete nothing.
  const Time cutoff = now.AddDays(-std::min(days, kLongestRetention));
  return cutoff.Civil().year < 1 ? "" : FormatTime(cutoff, layout);
}

// Eight digits are enough, whether or not they form a real date. "2020" fails by its length, and a
// file named "20200101" by its kind.
bool IsDayFolder(const FolderEntry& entry) {
  return entry.IsFolder() && entry.name.size() == kLayoutDayFolder.size() &&
         IsAllDigits(entry.name);
}

void DeleteDayFolders(const Context& context, std::string_view media, std::string_view device,
                      std::string_view cutoff) {
  const Result<std::vector<FolderEntry>> entries = ListFolder(JoinPath(media, device));
  if (!entries) return log::Warn("{}", kUnreadableMedia);

  for (const FolderEntry& entry : *entries) {
    if (context.Done()) return;
    // Both texts have eight digits, so their order is that of the days. The cutoff day itself
    // goes: with 7 days on 21 December 2026, "20261214" is deleted and "20261215" stays.
    if (!IsDayFolder(entry) || entry.name > cutoff) continue;
    // The device's folder may have become a link since it was listed.
    const Status removed = RemoveAllBelow(media, JoinPath(device, entry.name), context);
    // A removal that was cut short because the context ended is not worth a warning.
    if (!removed && !context.Done()) log::Warn("{}", removed.error());
  }
}

}  // namespace

void Maintenance::ReloadCronSchedule() {
  const std::lock_guard lock(mutex_);
  // The old entry goes before the new one is added, so a time that is refused leaves no run at
  // all. Without the lock, two reloads at once could both remove the same entry and then leave two
  // daily runs, one of them no longer known here.
  scheduler_.Remove(entry_);

  const installation::MaintenanceSettings settings = settings_.Get().maintenance;
  // Cron puts the minute first: hour 3 and minute 0 give "0 3 * * *".
  const Result<cron::Scheduler::EntryId> entry = scheduler_.Add(
      fmt::format("{} {} * * *", settings.start_time_minutes, settings.start_time_hour),
      cron::Precision::kMinutes, [this](const Context& context) { Execute(context); },
      std::string(kMaintenance.name));
  if (!entry) log::Error("Failed to register the maintenance schedule.");
  entry_ = entry.value_or(0);
}

void Maintenance::Execute(const Context& context) const {
  log::Info("Beginning storage maintenance.");
  const Time now = clock_.Now();
  DeleteLogs(now);
  DeleteMediaData(context, now);
  DeleteReadings(context, now);
  log::Info("Storage maintenance completed.");
}

void Maintenance::DeleteLogs(const Time& now) const {
  // The ending must follow the date at once, so "kindrel-2026-12-01.1.log" does not match. Text
  // after it does no harm: "componentdebug-2026-01-01.log-action" matches.
  static const Pattern kDatedLog(R"(.*\-(\d{4}\-\d{2}\-\d{2}).log)");

  const int64_t days = settings_.Get().maintenance.log_save_days;
  log::Info("Deleting Log files older than {} days.", days);
  const std::optional<std::string> cutoff = Cutoff(now, days, kLayoutDate, "Log files");
  if (!cutoff) return;

  const Result<std::vector<FolderEntry>> entries = ListFolder(folders_.logs);
  if (!entries) return log::Warn("Failed to read the log dir.");

  for (const FolderEntry& entry : *entries) {
    // These names can carry a date as well, so they must be passed over before the pattern is
    // tried.
    if (Contains(entry.name, "nlog-internal")) continue;
    const std::optional<PatternMatch> dated = kDatedLog.Find(entry.name);
    // A file that cannot be removed is passed over without a word and is tried again by the next
    // run.
    if (dated && (*dated)[1] <= *cutoff) std::ignore = Remove(entry.path);
  }
  log::Info("Finished deleting log files.");
}

void Maintenance::DeleteMediaData(const Context& context, const Time& now) const {
  const int64_t days = settings_.Get().maintenance.media_save_days;
  log::Info("Deleting media folders older than {} days.", days);
  const std::optional<std::string> cutoff = Cutoff(now, days, kLayoutDayFolder, "Media data");
  if (!cutoff) return;

  const Result<std::vector<FolderEntry>> devices = ListFolder(folders_.media);
  if (!devices) return log::Warn("{}", kUnreadableMedia);

  for (const FolderEntry& device : *devices) {
    // Another program writes this folder: a link in it, as much as a file, is no device's folder.
    if (!device.IsFolder()) {
      log::Warn("{}", kUnreadableMedia);
      continue;
    }
    if (context.Done()) return;
    DeleteDayFolders(context, folders_.media, device.name, *cutoff);
  }
  log::Info("Finished deleting media folders.");
}

void Maintenance::DeleteReadings(const Context& context, const Time& now) const {
  const int64_t days = settings_.Get().maintenance.sensor_save_days;
  log::Info("Deleting sensor readings older than {} days.", days);

  // Its blank sorts before the "T" of the stored time stamps, so that only whole days go.
  const std::optional<std::string> cutoff = Cutoff(now, days, kLayoutDateTime, "Sensor data");
  if (!cutoff) return;

  // Unlike logs and folders, readings of the cutoff day stay: a cutoff that begins "2026-12-14 "
  // sorts before "2026-12-14T00:00:00Z" but after everything of the 13th.
  const Status deleted = readings_.DeleteSensorReadingsByTimestamp(context, *cutoff);
  if (!deleted) log::Warn("Failed to delete sensor readings. {}", deleted.error());
  log::Info("Finished deleting sensor readings.");
}

}  // namespace velmor::control
