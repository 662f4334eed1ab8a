#include <gtest/gtest.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/settings/errors.h"
#include "devices/video/settings/property_values.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

class ConfigurationTest : public testing::Test {
 protected:
  void WriteConfig(std::string_view name, std::string_view content) {
    const std::string folder = installation_.Root() + "/etc/loomix/pellory/conf";
    ASSERT_OK(MakeFolders(folder));
    ASSERT_OK(WriteFile(folder + "/" + std::string(name), content));
  }

  installation::TestInstallation installation_;
  ScopedEnvironment environment_{"ENV", std::nullopt};
  ScopedEnvironment purge_{"VIDEOMANAGER_FILEPURGE", std::nullopt};
};

TEST_F(ConfigurationTest, DefaultsFollowTheInstallationAndTheServiceTable) {
  const Configuration configuration = Configuration::Load();
  EXPECT_EQ(configuration.ConfigFilePath(),
            installation_.Root() + "/etc/loomix/pellory/conf/config.json");
  EXPECT_EQ(configuration.DbFilePath(),
            installation_.Root() + "/var/opt/loomix/pellory/db/pellory_reg.db");
  EXPECT_EQ(configuration.media.dir, installation_.Root() + "/var/opt/loomix/mediadata");
  EXPECT_EQ(configuration.listen.https_port, 29449);
  EXPECT_EQ(configuration.listen.http_port, 29288);
  EXPECT_EQ(configuration.peers.trigger_manager.port, 29450);
  EXPECT_EQ(configuration.log.file_name, "pellory-%s.log");
  EXPECT_EQ(configuration.media.max_image_kept_per_device, 50);
  EXPECT_FALSE(configuration.media.purge_old_files);

  const ScopedEnvironment dev("ENV", "dev");
  EXPECT_EQ(BaseName(Configuration::Load().ConfigFilePath()), "config.dev.json");
}

TEST_F(ConfigurationTest, TheFileWinsOverTheSwitchesOnlyForTheKeysItHolds) {
  const ScopedEnvironment purge("VIDEOMANAGER_FILEPURGE", "1");
  EXPECT_TRUE(Configuration::Load().media.purge_old_files);

  WriteConfig("config.json", R"({"media": {"PurgeOldFiles": false, "Dir": "/srv/media"}})");
  EXPECT_FALSE(Configuration::Load().media.purge_old_files);
  EXPECT_EQ(Configuration::Load().media.dir, "/srv/media");

  const ScopedEnvironment yes("VIDEOMANAGER_FILEPURGE", "yes");
  WriteConfig("config.json", "{}");
  EXPECT_FALSE(Configuration::Load().media.purge_old_files);
}

TEST_F(ConfigurationTest, AValueOfTheWrongTypeIsSkippedAndTheRestApplies) {
  WriteConfig("config.json", R"({"Listen": {"HttpsPort": 70000, "HttpOn": true}})");
  testing::internal::CaptureStdout();
  const Configuration configuration = Configuration::Load();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("JSON error: ")) << printed;
  EXPECT_EQ(configuration.listen.https_port, 29449);
  EXPECT_TRUE(configuration.listen.http_on);
}

TEST(PropertyValuesTest, TextToJson) {
  const struct {
    PropertyType type;
    std::string_view text;
    std::string_view expected;  // Or the error's text.
  } cases[] = {
      {PropertyType::kBool, "T", "true"},
      {PropertyType::kBool, "yes", "unmatch type and data: invalid string value yes for bool type"},
      {PropertyType::kInt, "12.5", "unmatch type and data: invalid string value 12.5 for int type"},
      {PropertyType::kInt, "-42", "-42"},
      {PropertyType::kDouble, "12.5", "12.5"},
      {PropertyType::kDouble, "1e-7", "1e-7"},
      {PropertyType::kDouble, "inf", "json: unsupported value: +Inf"},
      {PropertyType::kString, "a<b", R"("a\u003cb")"},
      {static_cast<PropertyType>(4), "2024-01-01", "unsupported data conversion"},
  };
  for (const auto& [type, text, expected] : cases) {
    const Result<std::string> json = PropertyTextToJson(type, text);
    EXPECT_EQ(json ? *json : json.error().Text(), expected) << text;
  }
  EXPECT_TRUE(PropertyTextToJson(PropertyType::kInt, "x").Is(kErrUnmatchTypeData));
}

TEST(PropertyValuesTest, JsonToText) {
  const struct {
    PropertyType type;
    std::string_view json;
    std::string_view expected;
  } cases[] = {
      {PropertyType::kInt, "12", "12"},
      {PropertyType::kInt, "12.5", "unmatch type and data: invalid value number 12.5 for int type"},
      {PropertyType::kBool, "null", "false"},
      {PropertyType::kInt, "null", "0"},
      {PropertyType::kString, "42", "unmatch type and data: invalid value number for string type"},
      {PropertyType::kString, R"("a\u003cb")", "a<b"},
      {PropertyType::kDouble, "1e21", "1000000000000000000000"},
      {PropertyType::kBool, "1", "unmatch type and data: invalid value number for bool type"},
      {PropertyType::kInt, R"("7")", "unmatch type and data: invalid value string for int type"},
  };
  for (const auto& [type, json, expected] : cases) {
    const Result<std::string> text = PropertyJsonToText(type, json);
    EXPECT_EQ(text ? *text : text.error().Text(), expected) << json;
  }
  EXPECT_FALSE(PropertyJsonToText(PropertyType::kInt, "{").has_value());
  EXPECT_EQ(PropertyTypeText(static_cast<PropertyType>(9)), "not supported");
}

TEST(PropertyValuesTest, CameraPasswordsOpenUnderThePlatformKey) {
  const installation::TestInstallation installation;
  EXPECT_EQ(MUST(OpenCameraPassword("")), "");
  EXPECT_EQ(MUST(OpenCameraPassword(MUST(installation::EncryptPassword("s3cret")))), "s3cret");
  EXPECT_FALSE(OpenCameraPassword("AAAAAAAAAAAAAAA=").has_value());  // 11 bytes.
  EXPECT_FALSE(OpenCameraPassword("not base64!").has_value());
}

TEST(RecordsTest, OptionsFallBackWhereTheyHaveNothingOfTheirOwn) {
  const CaptureOptions fallback{"p2", Credentials{"u", "p"}};
  EXPECT_EQ(CaptureOptions{}.ApplyFallback(fallback), fallback);
  const CaptureOptions own{"p1", Credentials{"v", ""}};
  EXPECT_EQ(own.ApplyFallback(fallback), own);
  EXPECT_EQ(RequireParameterNumMax("duration", 300).Text(), "duration must be a maximum of 300");
}

TEST(ErrorsTest, TextsAreMadeOfTheFieldsThatAreSet) {
  EXPECT_EQ(ParameterError("fps", "must be 30", "UVC").Text(),
            "platform [UVC] restriction: fps must be 30");
  EXPECT_EQ(ParameterError("", "bad").Text(), "bad");
  EXPECT_EQ(ResourceNotFound({.resource = "camera"}).Text(), "camera not found");
  EXPECT_EQ(ResourceNotFound({}).Text(), "resource not found");
  const Error found = ResourceNotFound(
      {.resource = "camera", .resource_id = "Cam1", .message = "gone", .internal_details = "db"});
  EXPECT_EQ(found.Text(), "camera Cam1 not found: gone");
  EXPECT_TRUE(found.Is(kErrNotFound));
  EXPECT_EQ(ResourceAlreadyExists({.resource = "entry", .resource_id = "e1"}).Text(),
            "entry e1 already exists");
}

}  // namespace
}  // namespace velmor::video
