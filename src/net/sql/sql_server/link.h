// The inside of this driver: logging in through FreeTDS, and learning why its calls fail.

#pragma once

#include <sybdb.h>

#include <optional>
#include <string>

#include "base/context.h"
#include "base/handle.h"
#include "net/sql/sql_server/settings.h"
#include "net/sql/tls_files.h"

namespace velmor::sql_server {

using Link = Handle<DBPROCESS, dbclose>;

// When the server is to be verified, that is by the certificates in `settings.roots_file`. That
// may be one of `files`, which are kept until the attempt has ended, even if it is given up.
Result<Link> LogIn(const Context& context, const Settings& settings, const sql::TlsFiles& files);

// The library reports failures, and asks whether to go on waiting, through handlers of the whole
// process. While an Exchange lives, it receives those of its thread.
class Exchange {
 public:
  explicit Exchange(const Context& context);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  // Installs the handlers; once, before any other use of the library.
  static void SetUpLibrary();

  // Lets the context end the waits on `link`, which the library checks for once a second.
  static void Watch(DBPROCESS* link);

  // Fails when the call that gave `code` has failed, or the server has reported an error.
  Status Check(RETCODE code) const;

 private:
  static int OnError(DBPROCESS* link, int severity, int number, int system_number, char* text,
                     char* system_text);
  static int OnMessage(DBPROCESS* link, DBINT number, int state, int severity, char* text,
                       char* server, char* procedure, int line);

  const Context& context_;
  std::optional<Error> failure_;  // The first, from which the others follow.
};

}  // namespace velmor::sql_server
