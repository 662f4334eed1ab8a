#include "automation/components/registration.h"

#include <algorithm>
#include <map>
#include <set>

#include "support/expect.h"

namespace velmor::action {
namespace {

// Every kind that an action file may name, with the properties that it holds encrypted. The
// families that are not built yet register none of their kinds.
const std::map<std::string_view, std::set<std::string_view>>& AllKinds() {
  static const auto& kinds = *new std::map<std::string_view, std::set<std::string_view>>{
      {"Call", {}},
      {"CallIf", {}},
      {"GoTo", {}},
      {"GoToIf", {}},
      {"If", {}},
      {"Parallel", {}},
      {"ParallelIf", {}},
      {"PluginACS", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"Empty", {}},
      {"Debug", {}},
      {"Map", {}},
      {"Filter", {}},
      {"Sort", {}},
      {"Search", {}},
      {"Split", {}},
      {"Join", {}},
      {"Transform", {}},
      {"Generator", {}},
      {"Statistics", {}},
      {"Template", {}},
      {"FileList", {}},
      {"FileCopy", {}},
      {"FileWrite", {}},
      {"FileDelete", {}},
      {"FileRename", {}},
      {"FileRead", {}},
      {"Exec", {}},
      {"CSVRead", {}},
      {"CSVWrite", {}},
      {"CSVFileWrite", {}},
      {"MSSQLExec", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"MSSQLQuery", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"MySQLExec", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"MySQLQuery", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"PgxExec", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"PgxQuery", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"SQLite3Exec", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"SQLite3Query", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"SensorDataDB", {}},
      {"SensorDataDBIfZero", {}},
      {"VelmorMatrix", {}},
      {"VelmorLight", {}},
      {"VelmorDistance", {}},
      {"AqaraSmartPlug", {}},
      {"BindingOnOff", {}},
      {"CameraTakePhotos", {}},
      {"CameraTakeVideo", {}},
      {"InferenceModel", {}},
      {"GPS", {}},
      {"ModbusRTUMaster", {}},
      {"GPIORead", {}},
      {"GPIOWrite", {}},
      {"Chromecast", {}},
      {"Patlite", {}},
      {"PhilipsHue", {}},
      {"BrightSign", {}},
      {"SoundEffect", {}},
      {"SoundPlay", {}},
      {"Sleep", {}},
      {"HTTPRequest",
       {"Password", "Token", "ProxyPassword", "OAuth2ClientSecret", "OAuth2AccessToken",
        "OAuth2RefreshToken"}},
      {"MailSend", {"Password", "OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"MQTTPublish", {"Password", "PrivateKey", "PrivateKeyPassword"}},
      {"SlackPostMessage", {"Token"}},
      {"SlackFilesUpload2", {"Token"}},
      {"LINEPush", {"Token"}},
      {"LINEWORKS2", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"Chatwork", {"Token"}},
      {"TwilioSMS", {"AuthToken"}},
      {"MSTeamsSendMessage", {}},
      {"MicrosoftOneDriveUploadClientCredentials", {"OAuth2ClientSecret", "OAuth2AccessToken"}},
      {"MicrosoftOneDriveDownloadClientCredentials", {"OAuth2ClientSecret", "OAuth2AccessToken"}},
      {"MicrosoftSharePointUploadClientCredentials", {"OAuth2ClientSecret"}},
      {"MicrosoftSharePointDownloadClientCredentials", {"OAuth2ClientSecret"}},
      {"MicrosoftExchangeListEventsClientCredentials", {"OAuth2ClientSecret", "OAuth2AccessToken"}},
      {"MicrosoftExchangeUpdateEventClientCredentials",
       {"OAuth2ClientSecret", "OAuth2AccessToken"}},
      {"WriteToExcel365",
       {"Password", "OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"WriteToExcelLocal", {}},
      {"AWSS3Upload", {"SecretAccessKey"}},
      {"AWSS3Download", {"SecretAccessKey"}},
      {"BoxList", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"BoxDownload", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"BoxUpload", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"GCSUpload", {"CredentialsJSON"}},
      {"GCSDownload", {"CredentialsJSON"}},
      {"GoogleDriveDownload", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"GoogleDriveUpload", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"WriteToGoogleSheets", {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
      {"SORACOMDataPost", {}},
      {"SORACOMFilesUpload", {}},
      {"AWSPollySpeech", {"SecretAccessKey"}},
      {"GoogleAnalyticsSendEvent", {}},
      {"AmazonNova", {"SecretAccessKey"}},
      {"Claude", {"APIKey", "SecretAccessKey", "CredentialsJSON"}},
      {"Gemini", {"APIKey"}},
      {"OpenAIChat", {"APIKey"}},
      {"OpenAIImage", {"APIKey"}},
      {"OpenAIAudio", {"APIKey"}},
  };
  return kinds;
}

TEST(RegistrationTest, RegistersOnlyKnownKindsWithTheirSecrets) {
  ManagerOptions options;
  ASSERT_OK(LoadPackage(options));

  size_t registered = 0;
  for (const Family& family : Families()) {
    for (const ComponentKind& kind : family.kinds) {
      SCOPED_TRACE(kind.name);
      ++registered;
      const auto known = AllKinds().find(kind.name);
      ASSERT_NE(known, AllKinds().end());
      EXPECT_NE(kind.execute, nullptr);
      const std::set<std::string_view> secrets(kind.encrypted_properties.begin(),
                                               kind.encrypted_properties.end());
      EXPECT_EQ(secrets, known->second);
    }
  }
  EXPECT_GT(registered, 0U);
  for (const auto& [name, secrets] : AllKinds()) {
    if (!options.registry.Find(name)) continue;
    EXPECT_EQ(MUST(options.registry.Find(name))->name, name);
  }
  EXPECT_EQ(ErrorText(options.registry.Find("filter")), R"(unknown component: "filter")");
}

}  // namespace
}  // namespace velmor::action
