/*
 * Runs a private mariadbd as a child process and reaches it through the driver's own connector.
 * Start returns once a connection has succeeded, so neither the constructor nor Restart leaves a
 * test facing a server that is still starting.
 */
#include "net/sql/mysql/server_testing.h"

#include <csignal>

#include "net/sql/mysql/driver.h"
#include "support/expect.h"

namespace velmor::mysql {

TestServer::TestServer() : folder_(MUST(TemporaryFolder::Create())) {
  // The server takes a folder inside its data directory for a database, so no SQL is needed to
  // create it.
  MUST(MakeFolders(folder_.Path("data/hub")));
  Start();
}

std::string TestServer::DsnText() const {
  return fmt::format("tester:secret@unix({})/hub", folder_.Path("socket"));
}

void TestServer::Execute(std::string_view text) const { MUST(MUST(Connect())->Run({}, text)); }

Result<std::unique_ptr<sql::Connection>> TestServer::Connect() const {
  return TRY(NewConnector(TRY(Dsn::Parse(DsnText()))))({});
}

void TestServer::Restart() {
  process_->Signal(SIGTERM);
  // The old process must be gone before a new one opens the same data files and socket.
  MUST(process_->Wait({}));
  Start();
}

void TestServer::Start() {
  // "--user" has an effect only for root, who must give it.
  process_ = MUST(Process::Start(
      {{"/usr/sbin/mariadbd", "--no-defaults", "--user=root", "--skip-grant-tables",
        "--skip-networking", "--innodb-log-file-size=4M", "--datadir=" + folder_.Path("data"),
        "--tmpdir=" + folder_.Path(), "--socket=" + folder_.Path("socket")}},
      {}));
  // One last attempt, so that the test reports the actual connection error.
  if (!Eventually([this] { return Connect().has_value(); })) MUST(Connect());
}

}  // namespace velmor::mysql
