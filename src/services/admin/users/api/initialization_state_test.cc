#include "services/admin/users/api/initialization_state.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "services/admin/users/default_admin.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

TEST(InitializationStateTest, AStoreWithAnAdministratorIsSetUp) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  SettingsRecord record(folder.Path("data"), "tandemfoxdog",
                        [](std::string_view) { return Status(); });
  const std::unique_ptr<ServiceModes> modes = MUST(ServiceModes::Make("", "6.2", {}, false));
  modes->SetMainCoordinator("main.example:8443");
  const auto state = [&](std::vector<StoreExtension> extensions) {
    const std::unique_ptr<Store> store = MUST(Store::Open(
        record, {.database_folder = folder.Path("db"), .extensions = std::move(extensions)}));
    return MUST(json::Encode(MakeCanInitResponse(*store, *modes)));
  };
  // Without the users' tables there is nobody yet.
  EXPECT_EQ(state({}), R"({"status":"not initialized","canInitialize":true,"canReset":false,)"
                       R"("registeredHost":"main.example:8443"})");
  EXPECT_EQ(state({UsersStoreExtension("tandemfoxdog")}),
            R"({"status":"initialized","canInitialize":false,"canReset":true,)"
            R"("registeredHost":"main.example:8443"})");
}

}  // namespace
}  // namespace velmor::admin
