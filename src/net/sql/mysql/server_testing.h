// A real MariaDB server for tests, with its files in a temporary folder.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/process.h"
#include "net/sql/connection.h"

namespace velmor::mysql {

// It listens on a socket of its own, lets anybody in, and has the empty database "hub". A failure
// ends the running test.
class TestServer {
 public:
  TestServer();

  std::string DsnText() const;
  void Execute(std::string_view text) const;

  // Ends every connection by stopping the server and starting it again.
  void Restart();

 private:
  void Start();
  Result<std::unique_ptr<sql::Connection>> Connect() const;

  TemporaryFolder folder_;
  std::unique_ptr<Process> process_;
};

}  // namespace velmor::mysql
