// What dongles and serial devices see of their port. A core knows nothing of frames: it hands over
// bytes in whatever pieces they arrive.

#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace velmor::serial {

// Handlers run on the port's read loop, one call at a time, and the next read waits for them. They
// must therefore not wait for the device, stop the core or set its handlers.
class SerialDataHandler {
 public:
  virtual ~SerialDataHandler() = default;

  virtual void OnSerialDataReceived(std::string_view bytes) = 0;
};

class SerialErrorHandler {
 public:
  virtual ~SerialErrorHandler() = default;

  virtual void OnErrorReceived(const Error& error) = 0;
};

// All methods may be called from any thread.
class Core {
 public:
  virtual ~Core() = default;

  // Opens the port and starts reading. It may be called again after Stop().
  virtual Status Start() = 0;

  // Ends the read loop and any blocked write, and closes the port. Does nothing if it is closed.
  virtual void Stop() = 0;

  // Writes all of `bytes`, never mixed with those of another call. A closed port takes them
  // without sending anything.
  virtual Status Write(const Context& context, std::string_view bytes) = 0;

  // Whether the device has gone away since Start(). Only a new Start() can reach it again.
  virtual bool HasHungUp() const = 0;

  // Handlers are not owned, and null switches delivery off. On return the previous handler is not
  // running and never will.
  virtual void SetDataHandler(SerialDataHandler* handler) = 0;
  virtual void SetErrorHandler(SerialErrorHandler* handler) = 0;
};

}  // namespace velmor::serial
