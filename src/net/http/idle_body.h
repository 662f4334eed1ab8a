// A request body read with a limit on how long any one read may wait for the client, so that a
// client that stalls half-way cannot keep a handler, and what it holds, for ever.

#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/io.h"
#include "net/http/request.h"

namespace velmor::http {

// Reads the body of `request`, which must outlive it. A read that waits longer than `idle`
// abandons the body and fails with kErrDeadlineExceeded, as does every later read. A watcher
// thread lives as long as the reader.
class IdleBodyReader : public Reader {
 public:
  IdleBodyReader(Request& request, Duration idle);
  ~IdleBodyReader() override;
  IdleBodyReader(const IdleBodyReader&) = delete;
  IdleBodyReader& operator=(const IdleBodyReader&) = delete;

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  void Watch();

  Request& request_;
  const Duration idle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
  bool expired_ = false;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace velmor::http
