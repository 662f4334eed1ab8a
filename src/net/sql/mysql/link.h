// The inside of this driver: the client library's handle, and its calls made cancellable.

#pragma once

#include <mysql.h>

#include "base/handle.h"
#include "net/sql/connection.h"

namespace velmor::mysql {

class Link {
 public:
  Link();

  MYSQL* Get() const { return handle_.get(); }

  // Runs one of the library's functions through its "_start" and "_cont" forms, and gives what it
  // returns. When the context ends first, the link is abandoned.
  template <typename Outcome, typename Subject, typename Start, typename... Arguments>
  Result<Outcome> Call(const Context& context, Start start, int (*resume)(Outcome*, Subject*, int),
                       Subject* subject, Arguments... arguments) {
    if (abandoned_) return sql::kErrBadConnection;

    Outcome outcome{};
    int wanted = start(&outcome, subject, arguments...);
    while (wanted != 0) wanted = resume(&outcome, subject, Wait(context, wanted));
    if (abandoned_) TRY(context.Check());
    return outcome;
  }

  // To be called before each request. The library makes the socket blocking in a handshake and in
  // its plain calls, and over TLS its resumable calls would then block too.
  void Unblock() const;

  // Cuts the connection, so that whatever the library still tries on it fails at once.
  void Abandon();
  bool IsAbandoned() const { return abandoned_; }

  Error LastError() const;

 private:
  // Takes the events that the library waits for, and gives those that came.
  int Wait(const Context& context, int wanted);

  Handle<MYSQL, mysql_close> handle_;
  bool abandoned_ = false;
};

Error StatementError(MYSQL_STMT* statement);

}  // namespace velmor::mysql
