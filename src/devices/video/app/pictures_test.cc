/*
 * Runs the whole app against a local TLS server that stands in for the trigger manager, and
 * follows one picture from the input folder to the reading sent for it. The server's handler
 * decodes each request into a channel, and the test body waits on that channel instead of polling.
 */
#include <filesystem>

#include "base/channel.h"
#include "base/file.h"
#include "base/path.h"
#include "devices/video/app/app.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/processing/camera_data_kind.h"
#include "devices/video/store/camera_database.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/paths.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using readings::Datareadings;

// The default folder camera, bound to the camera kind, against a trigger manager that keeps what
// it is sent.
class PicturesTest : public testing::Test {
 protected:
  PicturesTest() {
    app_.Start();
    app_.Started();
  }

  // Called while the members are being initialised, so it may read only those declared above
  // `configuration_`.
  Configuration MakeConfiguration() {
    Configuration configuration;
    configuration.media.dir = folder_.Path("media");
    configuration.model.dir = folder_.Path("models");
    configuration.listen.cert_path = installation::CertificateFolder();
    configuration.peers.trigger_manager = {"127.0.0.1", server_.Port()};
    return configuration;
  }

  // A body that cannot be read or decoded returns an error here and never reaches the channel.
  Result<http::Response> Receive(http::Request& request) {
    TRY(received_.Send(request.GetContext(),
                       TRY(json::Decode<Datareadings>(TRY(request.ReadBody())))));
    return http::EmptyResponse(http::kOk);
  }

  // Returns void because a fatal assertion can only leave such a function; the calling test runs
  // on after a failure.
  void DropPicture(std::string_view name) {
    image::Image picture({32, 24});
    ASSERT_OK(WriteFile(JoinPath(app_.InputFolder(), name), MUST(EncodeJpeg(picture))));
  }

  installation::TestInstallation installation_;
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  // Declared before the server, whose handler sends into it, so that it is built earlier and
  // destroyed later.
  Channel<Datareadings> received_{16};
  http::TestServer server_{std::bind_front(&PicturesTest::Receive, this), http::TestServer::kTls};
  const Configuration configuration_ = MakeConfiguration();
  sqlite::Database database_ = MUST(OpenCameraDatabase(folder_.Path("db/pellory_reg.db")));
  App app_{configuration_, database_, {}};
};

TEST_F(PicturesTest, APictureInTheInputFolderBecomesAReadingOfItsSavedFile) {
  const devices::Binding binding = MUST(app_.Bindings().Create(
      {.device_id = "ImageFolderDefault", .kind_id = std::string(kCameraDataKindId)}));
  // The binding is enabled before the picture is dropped, so the picture arrives with the binding
  // already in force.
  MUST(app_.Bindings().SetEnabled(binding.id, true));
  DropPicture("a.jpg");

  const Datareadings reading = MUST(received_.Receive(Context().WithTimeout(30s)));
  EXPECT_EQ(reading.origin.virtual_device_id, binding.id);
  EXPECT_EQ(reading.origin.physical_device_id, "ImageFolderDefault");
  EXPECT_TRUE(reading.data.ends_with(".jpg")) << reading.data;
  EXPECT_TRUE(std::filesystem::exists(reading.data));
  // The reading carries a path, which must lie under the media folder in a part named after the
  // device.
  EXPECT_TRUE(reading.data.starts_with(JoinPath(configuration_.media.dir, "ImageFolderDefault")));
}

}  // namespace
}  // namespace velmor::video
