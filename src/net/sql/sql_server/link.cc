#include "net/sql/sql_server/link.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "base/memory_file.h"
#include "base/task.h"

namespace velmor::sql_server {
namespace {

constexpr int kHighestInformationalSeverity = 10;
constexpr uint16_t kDefaultPort = 1433;

thread_local Exchange* current_exchange = nullptr;

std::string_view EncryptionWord(Encryption encryption) {
  if (encryption == Encryption::kNone) return "off";
  return encryption == Encryption::kLogin ? "request" : "require";
}

// The server's address and the TLS settings, as the lines of a section of "freetds.conf".
Result<std::string> DescribeServer(const Settings& settings) {
  const auto ends_value = [](unsigned char c) { return c < ' ' || c == ';' || c == '#'; };
  if (std::ranges::any_of(settings.host + settings.instance + settings.roots_file, ends_value)) {
    return Error("mssql: invalid character in the server's name or the certificate's path");
  }

  std::string lines = fmt::format(
      "host = {}\ntds version = 7.4\ntext size = {}\nconnect timeout = {}\nencryption = {}\n",
      settings.host, INT32_MAX, settings.connect_timeout / 1s, EncryptionWord(settings.encryption));
  if (settings.port == 0 && !settings.instance.empty()) {
    lines += fmt::format("instance = {}\n", settings.instance);
  } else {
    lines += fmt::format("port = {}\n", settings.port != 0 ? settings.port : kDefaultPort);
  }
  if (settings.verify) {
    lines += fmt::format("ca file = {}\ncheck certificate hostname = yes\n", settings.roots_file);
  }
  return lines;
}

// What the library has only one of.
class Library {
 public:
  // Never destroyed, so that the program's end does not wait for a login that was given up.
  static Library& Instance() {
    static Library& library = *std::make_unique<Library>().release();
    return library;
  }

  // The name under which the library finds a server. It reads TLS settings only from one file for
  // the whole process, which therefore gets a section for each server, and never loses one.
  Result<std::string> Introduce(const Settings& settings) {
    const std::string lines = TRY(DescribeServer(settings));
    const std::lock_guard lock(mutex_);
    if (!configuration_) {
      configuration_ = TRY(MemoryFile::Create(""));
      Exchange::SetUpLibrary();
      dbsetifile(configuration_->Path().data());
    }
    if (const auto known = names_.find(lines); known != names_.end()) return known->second;

    const std::string name = fmt::format("velmor{}", names_.size());
    TRY(configuration_->Append(fmt::format("[{}]\n{}", name, lines)));
    return names_[lines] = name;
  }

  // A login cannot be interrupted, so it runs here and its caller may leave.
  TaskGroup& Logins() { return logins_; }

 private:
  std::mutex mutex_;
  std::optional<MemoryFile> configuration_;
  std::map<std::string, std::string> names_;
  TaskGroup logins_;
};

Result<Link> Open(const Context& context, const Settings& settings, const std::string& server) {
  const Exchange exchange(context);
  const Handle<LOGINREC, dbloginfree> login(dblogin());
  const std::pair<int, std::string> fields[] = {{DBSETUSER, settings.user},
                                                {DBSETPWD, settings.password},
                                                {DBSETDBNAME, settings.database},
                                                {DBSETAPP, settings.application},
                                                {DBSETCHARSET, "UTF-8"}};
  for (const auto& [field, value] : fields) {
    if (!value.empty()) TRY(exchange.Check(dbsetlname(login.get(), value.c_str(), field)));
  }
  TRY(exchange.Check(DBSETLREADONLY(login.get(), settings.read_only)));

  Link link(tdsdbopen(login.get(), server.c_str(), /*msdblib=*/1));
  if (!link) return exchange.Check(FAIL).error();
  Exchange::Watch(link.get());
  return link;
}

}  // namespace

Result<Link> LogIn(const Context& context, const Settings& settings, const sql::TlsFiles& files) {
  struct Attempt {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Result<Link>> outcome;
  };
  const auto attempt = std::make_shared<Attempt>();

  const std::string server = TRY(Library::Instance().Introduce(settings));
  const auto log_in = [attempt, context, settings, server, files](const Context&) {
    Result<Link> outcome = Open(context, settings, server);
    const std::lock_guard lock(attempt->mutex);
    attempt->outcome = std::move(outcome);
    attempt->ended.notify_one();
  };
  TRY(Library::Instance().Logins().Spawn(log_in));

  std::unique_lock lock(attempt->mutex);
  TRY(context.Wait(lock, attempt->ended, [&] { return attempt->outcome.has_value(); }));
  return std::move(*attempt->outcome);
}

Exchange::Exchange(const Context& context) : context_(context) { current_exchange = this; }
Exchange::~Exchange() { current_exchange = nullptr; }

void Exchange::SetUpLibrary() {
  dbinit();
  dberrhandle(OnError);
  dbmsghandle(OnMessage);
}

void Exchange::Watch(DBPROCESS* link) {
  const auto has_ended = [](void*) -> int {
    return current_exchange != nullptr && current_exchange->context_.Done();
  };
  dbsetinterrupt(link, has_ended, [](void*) { return INT_CANCEL; });
}

Status Exchange::Check(RETCODE code) const {
  if (code != FAIL && !failure_) return {};
  TRY(context_.Check());
  return failure_.value_or(Error("mssql: request failed"));
}

// An interrupted wait arrives here as a time-out. Cancelling closes the connection, upon which the
// server stops the statement and rolls back.
int Exchange::OnError(DBPROCESS* /*link*/, int /*severity*/, int /*number*/, int system_number,
                      char* text, char* /*system_text*/) {
  if (current_exchange != nullptr && !current_exchange->failure_) {
    const std::string what = fmt::format("mssql: {}", text);
    current_exchange->failure_ = system_number > 0 ? SystemError(what, system_number) : Error(what);
  }
  return INT_CANCEL;
}

int Exchange::OnMessage(DBPROCESS* /*link*/, DBINT /*number*/, int /*state*/, int severity,
                        char* text, char* /*server*/, char* /*procedure*/, int /*line*/) {
  const bool is_error = severity > kHighestInformationalSeverity;
  if (is_error && current_exchange != nullptr && !current_exchange->failure_) {
    current_exchange->failure_ = Errorf("mssql: {}", text);
  }
  return 0;
}

}  // namespace velmor::sql_server
