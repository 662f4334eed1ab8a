// Offers one local file to the network, under a name that cannot be guessed.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http/server.h"

namespace velmor::cast {

struct FileServer {
  std::unique_ptr<http::Server> server;
  std::string url;
};

// Listens on every interface; port 0 is any free one. `log` is told of each request for the file.
Result<FileServer> ServeFile(int64_t port, const std::string& path,
                             const std::function<void(std::string_view)>& log);

}  // namespace velmor::cast
