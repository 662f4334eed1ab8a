#include "automation/components/microsoft/microsoft.h"

#include "automation/components/microsoft/kinds.h"
#include "base/embedded.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor {
EmbeddedFiles MicrosoftFiles();
}

namespace velmor::action {

bool IsNameCondition(std::string_view condition) {
  return condition == "ExactMatch" || condition == "StartsWith" || condition == "Contains" ||
         condition == "Regex";
}

Result<Pattern> NameCondition(std::string_view text, std::string_view condition) {
  const std::string escaped = Pattern::Escape(text);
  if (condition == "ExactMatch") return Pattern::Compile("^" + escaped + "$");
  if (condition == "StartsWith") return Pattern::Compile("^" + escaped + ".*$");
  if (condition == "Contains") return Pattern::Compile(".*" + escaped + ".*");
  return Pattern::Compile(text);
}

std::pair<Time, Time> Today() {
  const Time start = Time::Now().StartOfDay();
  return {start, start.AddDays(1) - 1ns};
}

std::optional<Time> TodayAt(std::string_view layout, std::string_view text) {
  const Result<Time> clock = ParseTime(layout, text, Zone::Local());
  if (!clock) return std::nullopt;
  const CivilTime today = Time::Now().Civil();
  CivilTime civil = clock->Civil();
  civil.year = today.year;
  civil.month = today.month;
  civil.day = today.day;
  return Time::FromCivil(civil, Zone::Local());
}

std::string Trimmed(const Properties& properties, std::string_view name,
                    std::string_view fallback) {
  return std::string(TrimSpace(properties.GetStringDefault(name, fallback)));
}

Error SettingsError(std::string_view kind, const Error& cause) {
  return ComponentError(kind, cause.Wrap("could not create {} Component", kind));
}

Error RunError(std::string_view kind, const Error& cause) {
  return ComponentError(kind, cause.Wrap("failed to run {} Component", kind));
}

Family MicrosoftFamily() {
  return {
      .kinds =
          {
              {"MicrosoftOneDriveDownloadClientCredentials",
               OneDriveDownload,
               {"OAuth2ClientSecret", "OAuth2AccessToken"}},
              {"MicrosoftSharePointDownloadClientCredentials",
               SharePointDownload,
               {"OAuth2ClientSecret"}},
              {"MicrosoftOneDriveUploadClientCredentials",
               OneDriveUpload,
               {"OAuth2ClientSecret", "OAuth2AccessToken"}},
              {"MicrosoftSharePointUploadClientCredentials",
               SharePointUpload,
               {"OAuth2ClientSecret"}},
              {"MicrosoftExchangeListEventsClientCredentials",
               ExchangeListEvents,
               {"OAuth2ClientSecret", "OAuth2AccessToken"}},
              {"MicrosoftExchangeUpdateEventClientCredentials",
               ExchangeUpdateEvent,
               {"OAuth2ClientSecret", "OAuth2AccessToken"}},
              {"WriteToExcel365",
               WriteToExcel365,
               {"Password", "OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
          },
      .specification = MicrosoftFiles().front().content,
  };
}

}  // namespace velmor::action
