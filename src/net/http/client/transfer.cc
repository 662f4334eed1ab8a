#include "net/http/client/transfer.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/duration_text.h"
#include "base/numbers.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http/wire.h"

namespace velmor::http {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout = 30s;
constexpr milliseconds kLongestPoll = 1min;
// How a request waits for room at a server that cut its connection.
constexpr milliseconds kFirstPause = 20ms;
constexpr milliseconds kLongestPause = 1s;
constexpr milliseconds kLongestWaitForRoom = 30s;

// Makes the context that libcurl built for one connection trust and present what `model` does. The
// store of roots is shared, not copied.
bool AdoptTrust(SSL_CTX* context, SSL_CTX* model) {
  if (SSL_CTX_set1_verify_cert_store(context, SSL_CTX_get_cert_store(model)) != 1) return false;

  X509* certificate = SSL_CTX_get0_certificate(model);
  if (certificate == nullptr) return true;
  STACK_OF(X509)* chain = nullptr;
  SSL_CTX_get0_chain_certs(model, &chain);
  return SSL_CTX_use_cert_and_key(context, certificate, SSL_CTX_get0_privatekey(model), chain,
                                  /*override=*/1) == 1;
}

// Reads "HTTP/1.1 404 Not Found", which libcurl has checked.
ReplyHead ParseStatusLine(std::string_view line) {
  const Halves protocol = Cut(line, " ");
  const Halves status = Cut(TrimSpace(protocol.after), " ");
  return {.protocol = std::string(protocol.before),
          .status = ParseInt<int>(status.before).value_or(0),
          .reason = std::string(status.after)};
}

// A reply whose end could be read in two places is refused rather than read by one of them: what
// follows a body taken too short would be read as the next reply on a kept connection.
Result<std::optional<uint64_t>> AnnouncedLength(const ReplyHead& head) {
  const std::optional<uint64_t> declared =
      TRY(DeclaredLength(head.headers), "ambiguous reply from the server");
  if (head.status == kNoContent || head.status == kNotModified) return 0;
  return declared;
}

}  // namespace

Result<StreamedReply> Transfer::Start(const Context& context, std::shared_ptr<CurlPool> pool,
                                      const TransferPlan& plan) {
  const Deadline give_up = std::min(context.GetDeadline(), DeadlineAfter(kLongestWaitForRoom));
  for (Duration pause = kFirstPause;; pause = std::min<Duration>(2 * pause, kLongestPause)) {
    bool cut = false;
    Result<StreamedReply> reply = StartOnce(context, pool, plan, cut);
    if (reply || !cut || !plan.retry_cut_connections) return reply;
    // Spread out, so that the callers that a burst found cut do not come back all at once.
    const Duration wait = std::chrono::duration_cast<Duration>(
        pause * (0.5 + static_cast<double>(RandomNumber() % 1024) / 1024));
    if (DeadlineAfter(wait) >= give_up) return reply;
    TRY(context.Sleep(wait));
  }
}

Result<StreamedReply> Transfer::StartOnce(const Context& context, std::shared_ptr<CurlPool> pool,
                                          const TransferPlan& plan, bool& cut) {
  TRY(context.Check());
  // A connection was checked under the pin it was opened with, if any: it serves no request that
  // pins another certificate or none.
  CurlHandle handle = TRY(pool->Borrow(
      context, fmt::format("{}://{} {} {}", plan.url.scheme, plan.url.host,
                           plan.proxy ? plan.proxy->host : "", plan.pinned_certificate)));
  auto transfer = std::make_unique<Transfer>(context, std::move(pool), std::move(handle));
  TRY(transfer->Configure(plan));

  transfer->Advance([&transfer] { return transfer->head_complete_; });
  cut = transfer->cut_before_request_;
  TRY(transfer->upload_health_);
  if (!transfer->head_complete_) {
    TRY(*transfer->outcome_);
    return kErrUnexpectedEnd;
  }
  ReplyHead head = std::move(transfer->head_);
  return StreamedReply{std::move(head), std::move(transfer)};
}

Transfer::Transfer(Context context, std::shared_ptr<CurlPool> pool, CurlHandle handle)
    : context_(std::move(context)), pool_(std::move(pool)), handle_(std::move(handle)) {}

Transfer::~Transfer() {
  if (!outcome_) Finish(kErrCanceled);
}

Result<size_t> Transfer::Read(std::span<char> buffer) {
  if (received_taken_ == received_.size()) {
    received_.clear();
    received_taken_ = 0;
    Advance([this] { return !received_.empty(); });
    if (received_.empty()) TRY(*outcome_);
  }
  const size_t count = received_.copy(buffer.data(), buffer.size(), received_taken_);
  received_taken_ += count;
  return count;
}

template <typename T>
void Transfer::SetOption(CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(handle_.easy.get(), option, value);
  if (code != CURLE_OK) refused_option_ = code;
}

Status Transfer::Configure(const TransferPlan& plan) {
  const std::string url =
      fmt::format("{}://{}{}", plan.url.scheme, plan.url.host, plan.url.Target());
  SetOption(CURLOPT_URL, url.c_str());
  SetOption(CURLOPT_PATH_AS_IS, 1L);
  SetOption(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  SetOption(CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  if (!plan.unix_socket.empty()) SetOption(CURLOPT_UNIX_SOCKET_PATH, plan.unix_socket.c_str());

  ConfigureProxy(plan);

  SetOption(
      CURLOPT_CONNECTTIMEOUT_MS,
      long{(kConnectTimeout + std::chrono::ceil<milliseconds>(plan.handshake_timeout)).count()});
  reply_timeout_ = plan.reply_timeout;
  minimum_rate_ = plan.minimum_rate;
  if (reply_timeout_ > 0s) reply_deadline_ = DeadlineAfter(reply_timeout_);
  SetOption(CURLOPT_TCP_KEEPALIVE, 1L);
  SetOption(CURLOPT_NOSIGNAL, 1L);
  SetOption(CURLOPT_QUICK_EXIT, 1L);  // A cancelled request does not wait for a name server.

  SetOption(CURLOPT_ERRORBUFFER, error_text_.data());
  SetOption(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  SetOption(CURLOPT_HEADERDATA, this);
  SetOption(CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  SetOption(CURLOPT_WRITEDATA, this);
  SetOption(CURLOPT_PREREQFUNCTION, &OnConnected);
  SetOption(CURLOPT_PREREQDATA, this);

  if (plan.tls) ConfigureTls(plan);
  ConfigureHeaders(plan);
  ConfigureBody(plan);
  if (refused_option_ != CURLE_OK) return Error(curl_easy_strerror(refused_option_));

  const CURLMcode added = curl_multi_add_handle(handle_.multi.get(), handle_.easy.get());
  if (added != CURLM_OK) return Error(curl_multi_strerror(added));
  return {};
}

void Transfer::ConfigureProxy(const TransferPlan& plan) {
  // Even when empty, these two keep libcurl from asking the environment.
  SetOption(CURLOPT_PROXY, "");
  SetOption(CURLOPT_NOPROXY, "");
  if (plan.proxy == nullptr) return;

  // libcurl quotes the address in its errors, so the login is kept out of it.
  net::Url address = *plan.proxy;
  const std::optional<net::UserInfo> login = std::exchange(address.user, std::nullopt);
  SetOption(CURLOPT_PROXY, address.ToString().c_str());
  SetOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!login) return;

  // It unescapes both.
  SetOption(CURLOPT_PROXYUSERNAME, net::EscapeSegment(login->name).c_str());
  SetOption(CURLOPT_PROXYPASSWORD, net::EscapeSegment(login->password.value_or("")).c_str());
}

void Transfer::ConfigureTls(const TransferPlan& plan) {
  tls_ = plan.tls;
  handshake_timeout_ = plan.handshake_timeout;
  watches_handshake_ = plan.retry_cut_connections && plan.proxy == nullptr;

  // libcurl would read its own bundle of roots for every connection.
  for (const CURLoption option :
       {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
    SetOption(option, static_cast<const char*>(nullptr));
  }
  if (SSL_CTX_get_verify_mode(tls_.get()) == SSL_VERIFY_NONE) {
    for (const CURLoption option : {CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST,
                                    CURLOPT_PROXY_SSL_VERIFYPEER, CURLOPT_PROXY_SSL_VERIFYHOST}) {
      SetOption(option, 0L);
    }
  }
  if (!plan.pinned_certificate.empty()) {
    pin_.emplace(plan.pinned_certificate, plan.url.Hostname());
    SetOption(CURLOPT_SSL_VERIFYHOST, 0L);  // The pin checks the name of any other certificate.
    // A resumed session shows no certificate, and one begun under another pin would pass unchecked.
    SetOption(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  SetOption(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  SetOption(CURLOPT_SSL_CTX_FUNCTION, &OnHandshake);
  SetOption(CURLOPT_SSL_CTX_DATA, this);
}

void Transfer::ConfigureHeaders(const TransferPlan& plan) {
  const auto add = [this](const char* line) {
    curl_slist* list = curl_slist_append(header_lines_.get(), line);
    if (list == nullptr) refused_option_ = CURLE_OUT_OF_MEMORY;
    if (!header_lines_) header_lines_.reset(list);
  };

  // To libcurl "Name;" is a field without a value, and "Name:" keeps one of its own away. libcurl
  // copies each line, so one buffer serves them all.
  std::string line;
  for (const Headers::Field& field : plan.headers) {
    if (field.name == "Host" && field.value == plan.url.host) continue;  // Left to libcurl.
    line.assign(field.name);
    if (TrimSpace(field.value).empty()) {
      line += ';';
    } else {
      line.append(": ").append(field.value);
    }
    add(line.c_str());
  }
  constexpr std::pair<std::string_view, const char*> kWithheld[] = {
      {"Accept", "Accept:"},
      {"Content-Type", "Content-Type:"},
      {"Expect", "Expect:"},
      {"Proxy-Connection", "Proxy-Connection:"}};
  for (const auto& [name, line] : kWithheld) {
    if (!plan.headers.Has(name)) add(line);
  }
  SetOption(CURLOPT_HTTPHEADER, header_lines_.get());
}

void Transfer::ConfigureBody(const TransferPlan& plan) {
  request_body_ = plan.body;
  const std::optional<uint64_t> length = request_body_.Length();

  if (plan.method == "HEAD") {
    SetOption(CURLOPT_NOBODY, 1L);
  } else if (request_body_.IsStream()) {
    SetOption(CURLOPT_UPLOAD, 1L);
    SetOption(CURLOPT_INFILESIZE_LARGE, length ? static_cast<curl_off_t>(*length) : -1);
    SetOption(CURLOPT_READFUNCTION, &OnUploadRoom);
    SetOption(CURLOPT_READDATA, this);
    SetOption(CURLOPT_SEEKFUNCTION, &OnUploadRewind);
    SetOption(CURLOPT_SEEKDATA, this);
  } else if (plan.headers.Has("Content-Length")) {
    SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*length));
    SetOption(CURLOPT_POSTFIELDS, length > 0 ? request_body_.Bytes().data() : "");
  }
}

void Transfer::Advance(const std::function<bool()>& ready) {
  while (!outcome_ && !ready()) {
    const Deadline before = std::chrono::steady_clock::now();
    Status stepped = Step(ready);
    if (stepped) stepped = CheckRate(std::chrono::steady_clock::now() - before);
    if (!stepped) Finish(std::move(stepped));
  }
}

// Only the time spent waiting counts: a reader that takes its time with what came is no trickle.
Status Transfer::CheckRate(Duration waited) {
  if (minimum_rate_.window <= 0s || !head_complete_ || outcome_) return {};
  window_waited_ += waited;
  if (window_waited_ < minimum_rate_.window) return {};
  if (window_bytes_ < minimum_rate_.bytes) {
    return Errorf(kErrDeadlineExceeded, "the body came slower than {} bytes in {}",
                  minimum_rate_.bytes, FormatDuration(minimum_rate_.window));
  }
  window_waited_ = {};
  window_bytes_ = 0;
  return {};
}

Status Transfer::Step(const std::function<bool()>& ready) {
  TRY(context_.Check());
  CURLM* multi = handle_.multi.get();
  int count = 0;
  if (const CURLMcode code = curl_multi_perform(multi, &count); code != CURLM_OK) {
    return Error(curl_multi_strerror(code));
  }
  if (const CURLMsg* done = curl_multi_info_read(multi, &count)) {
    if (done->data.result != CURLE_OK) {
      cut_before_request_ = WasCutBeforeTheRequest(done->data.result);
      return Describe(done->data.result);
    }
    Finish({});
    return {};
  }
  if (ready()) return {};

  const Deadline now = std::chrono::steady_clock::now();
  if (now >= handshake_deadline_) return Error(kErrDeadlineExceeded, "TLS handshake timeout");
  const Deadline reply_deadline = head_complete_ ? kNoDeadline : reply_deadline_;
  if (now >= reply_deadline) return Error(kErrDeadlineExceeded, "no reply in time");
  const Deadline rate_deadline = head_complete_ && minimum_rate_.window > 0s
                                     ? now + (minimum_rate_.window - window_waited_)
                                     : kNoDeadline;
  const Deadline limit = std::min({context_.GetDeadline(), handshake_deadline_, reply_deadline,
                                   rate_deadline, now + kLongestPoll});
  const milliseconds wait = std::max(std::chrono::ceil<milliseconds>(limit - now), 0ms);

  const Context::Subscription waker = context_.OnCancel([multi] { curl_multi_wakeup(multi); });
  const CURLMcode code =
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  if (code != CURLM_OK) return Error(curl_multi_strerror(code));
  return {};
}

Error Transfer::Describe(CURLcode code) const {
  if (!upload_health_) return upload_health_.error();
  if (head_failure_) return *head_failure_;
  // libcurl refuses a header line past its bound as if memory had run out.
  if (code == CURLE_OUT_OF_MEMORY && !head_complete_) {
    return Errorf(kErrTooLarge, "reply head too large: a header line of more than {} bytes",
                  CURL_MAX_HTTP_HEADER);
  }

  const std::string text = error_text_[0] != '\0' ? error_text_.data() : curl_easy_strerror(code);
  long error_number = 0;
  curl_easy_getinfo(handle_.easy.get(), CURLINFO_OS_ERRNO, &error_number);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (error_number == 0) return Error(text);
      return SystemError("connect", static_cast<int>(error_number));
    case CURLE_OPERATION_TIMEDOUT:
      return Error(kErrDeadlineExceeded, text);
    case CURLE_GOT_NOTHING:
      return kErrEndOfStream;
    case CURLE_PARTIAL_FILE:
      return kErrUnexpectedEnd;
    default:
      return Error(text);
  }
}

// A reset, or the end of a handshake to which the server said nothing, is how the hub's servers
// turn away a connection; a refused connect is a server that is not there, and a server that
// refused the handshake has answered.
bool Transfer::WasCutBeforeTheRequest(CURLcode code) const {
  if (connected_) return false;
  long error_number = 0;
  curl_easy_getinfo(handle_.easy.get(), CURLINFO_OS_ERRNO, &error_number);
  if (error_number == ECONNRESET || error_number == ENOTCONN || error_number == EPIPE) return true;
  return code == CURLE_SSL_CONNECT_ERROR && watches_handshake_ && handshake_begun_ &&
         !server_answered_;
}

void Transfer::Finish(Status outcome) {
  curl_multi_remove_handle(handle_.multi.get(), handle_.easy.get());
  if (outcome) {
    pool_->Return(std::move(handle_));
  } else {
    handle_ = {};
  }
  outcome_ = std::move(outcome);
}

// Lines after the head are trailers, which nobody asks for.
bool Transfer::TakeHeaderLine(std::string_view line) {
  if (head_complete_) return true;
  head_size_ += line.size();
  if (head_size_ > kReplyHeadLimit) {
    head_failure_ =
        Errorf(kErrTooLarge, "reply head too large: more than {} bytes", kReplyHeadLimit);
    return false;
  }
  const std::string_view content = TrimSpace(line);
  if (head_.protocol.empty()) {
    head_ = ParseStatusLine(content);
    return true;
  }
  if (!content.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
    pending_field_.append(" ").append(content);
    return true;
  }

  if (const Halves field = Cut(pending_field_, ":"); field.found) {
    head_.headers.Add(field.before, TrimSpace(field.after));
  }
  pending_field_ = content;
  if (!content.empty()) return true;

  if (head_.status < kOk && head_.status != kSwitchingProtocols) {
    head_ = {};  // An interim reply; the real one follows.
    return true;
  }
  Result<std::optional<uint64_t>> length = AnnouncedLength(head_);
  if (!length) {
    head_failure_ = std::move(length.error());
    return false;
  }
  head_.content_length = *length;
  head_complete_ = true;
  return true;
}

// The stream is opened only now, so that one which cannot be reopened survives a failure to
// connect.
Result<size_t> Transfer::ReadUpload(std::span<char> buffer) {
  if (!upload_) upload_ = TRY(request_body_.Open());
  const size_t count = TRY(upload_->Read(buffer));
  uploaded_ += count;
  if (reply_timeout_ > 0s) reply_deadline_ = DeadlineAfter(reply_timeout_);

  const std::optional<uint64_t> length = request_body_.Length();
  if (!length || (count > 0 && uploaded_ < *length)) return count;

  // libcurl stops at the declared length, and would not notice that there is more.
  char extra = 0;
  if (uploaded_ != *length || TRY(upload_->Read({&extra, 1})) > 0) {
    return Errorf("the request body is not the declared {} bytes long", *length);
  }
  return count;
}

size_t Transfer::OnHeaderLine(char* line, size_t, size_t size, void* self) {
  // Taking fewer bytes than were given makes libcurl give up.
  return static_cast<Transfer*>(self)->TakeHeaderLine({line, size}) ? size : 0;
}

size_t Transfer::OnBodyBytes(char* bytes, size_t, size_t size, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  transfer.received_.append(bytes, size);
  transfer.window_bytes_ += size;
  return size;
}

size_t Transfer::OnUploadRoom(char* room, size_t, size_t size, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const Result<size_t> count = CatchExceptions([&] { return transfer.ReadUpload({room, size}); });
  if (count) return *count;
  transfer.upload_health_ = count.error();
  return CURL_READFUNC_ABORT;
}

int Transfer::OnUploadRewind(void* self, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(self);
  if (offset != 0 || origin != SEEK_SET || !transfer.request_body_.CanOpen()) {
    return CURL_SEEKFUNC_FAIL;
  }
  transfer.upload_.reset();
  transfer.uploaded_ = 0;
  return CURL_SEEKFUNC_OK;
}

CURLcode Transfer::OnHandshake(CURL*, void* ssl_context, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  transfer.handshake_deadline_ = DeadlineAfter(transfer.handshake_timeout_);
  transfer.handshake_begun_ = true;
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  // Only on a direct connection, whose callback OnConnected() clears before the connection can
  // serve another transfer; a proxy's would keep it.
  if (transfer.watches_handshake_) {
    SSL_CTX_set_msg_callback(context, &OnTlsMessage);
    SSL_CTX_set_msg_callback_arg(context, self);
  }
  if (transfer.pin_) transfer.pin_->ApplyTo(context);
  return AdoptTrust(context, transfer.tls_.get()) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

int Transfer::OnConnected(void* self, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(self);
  transfer.handshake_deadline_ = kNoDeadline;
  transfer.connected_ = true;
  // The connection may be kept for other transfers, which this one does not outlive.
  const curl_tlssessioninfo* session = nullptr;
  if (transfer.watches_handshake_ && transfer.handshake_begun_ &&
      curl_easy_getinfo(transfer.handle_.easy.get(), CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK &&
      session != nullptr && session->backend == CURLSSLBACKEND_OPENSSL &&
      session->internals != nullptr) {
    SSL_set_msg_callback(static_cast<SSL*>(session->internals), nullptr);
  }
  return CURL_PREREQFUNC_OK;
}

void Transfer::OnTlsMessage(int is_sent, int, int, const void*, size_t, ssl_st*, void* self) {
  if (is_sent == 0) static_cast<Transfer*>(self)->server_answered_ = true;
}

}  // namespace velmor::http
