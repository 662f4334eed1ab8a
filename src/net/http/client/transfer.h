// One request and its reply, carried by libcurl. Internal to this folder.

#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "net/http/client/certificate_pin.h"
#include "net/http/client/client.h"
#include "net/http/client/curl_pool.h"

struct ssl_st;

namespace velmor::http {

// Needed only during Transfer::Start().
struct TransferPlan {
  const std::string& method;
  const net::Url& url;
  Headers headers;  // All of them.
  const RequestBody& body;
  const net::Url* proxy = nullptr;
  const std::string& unix_socket;
  Duration handshake_timeout;
  Duration reply_timeout{};  // Zero is none.
  MinimumRate minimum_rate;
  std::shared_ptr<ssl_ctx_st> tls;  // Null when nothing is encrypted.
  std::string pinned_certificate;   // PEM; accepted beside what `tls` trusts.
  bool retry_cut_connections = false;
};

// Makes progress only while its owner waits for the head or reads the body, so a reply of any size
// takes little memory.
class Transfer final : public Reader {
 public:
  // Sends the request and waits for the head of the reply, whose body is the transfer itself.
  static Result<StreamedReply> Start(const Context& context, std::shared_ptr<CurlPool> pool,
                                     const TransferPlan& plan);

  Transfer(Context context, std::shared_ptr<CurlPool> pool, CurlHandle handle);
  ~Transfer() override;

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  // Sends the request once over a connection of its own or a kept one. `cut` tells whether it
  // failed on a new connection that the server closed before the request went out.
  static Result<StreamedReply> StartOnce(const Context& context, std::shared_ptr<CurlPool> pool,
                                         const TransferPlan& plan, bool& cut);

  template <typename T>
  void SetOption(CURLoption option, T value);
  Status Configure(const TransferPlan& plan);
  void ConfigureProxy(const TransferPlan& plan);
  void ConfigureTls(const TransferPlan& plan);
  void ConfigureBody(const TransferPlan& plan);
  void ConfigureHeaders(const TransferPlan& plan);

  // Drives the transfer until `ready()` holds or it has finished.
  void Advance(const std::function<bool()>& ready);
  Status Step(const std::function<bool()>& ready);
  // Counts the time that a step waited for the body against the minimum rate.
  Status CheckRate(Duration waited);
  Error Describe(CURLcode code) const;
  void Finish(Status outcome);

  // False when the head has grown past its bound, which ends the transfer.
  bool TakeHeaderLine(std::string_view line);
  Result<size_t> ReadUpload(std::span<char> buffer);

  bool WasCutBeforeTheRequest(CURLcode code) const;

  // What libcurl calls; `self` is the transfer.
  static size_t OnHeaderLine(char* line, size_t, size_t size, void* self);
  static size_t OnBodyBytes(char* bytes, size_t, size_t size, void* self);
  static size_t OnUploadRoom(char* room, size_t, size_t size, void* self);
  static int OnUploadRewind(void* self, curl_off_t offset, int origin);
  static CURLcode OnHandshake(CURL*, void* ssl_context, void* self);
  static int OnConnected(void* self, char*, char*, int, int);
  static void OnTlsMessage(int is_sent, int, int, const void*, size_t, ssl_st*, void* self);

  const Context context_;
  const std::shared_ptr<CurlPool> pool_;
  CurlHandle handle_;
  Handle<curl_slist, curl_slist_free_all> header_lines_;
  std::array<char, CURL_ERROR_SIZE> error_text_{};
  CURLcode refused_option_ = CURLE_OK;

  std::shared_ptr<ssl_ctx_st> tls_;
  std::optional<CertificatePin> pin_;
  Duration handshake_timeout_{};
  Deadline handshake_deadline_ = kNoDeadline;
  // Whether a handshake began, the server answered any of it, and the request may have gone out.
  bool watches_handshake_ = false;  // For whether the server answered.
  bool handshake_begun_ = false;
  bool server_answered_ = false;
  bool connected_ = false;
  bool cut_before_request_ = false;
  // Moved on by every piece of the request that goes out, and void once the head has come.
  Duration reply_timeout_{};
  Deadline reply_deadline_ = kNoDeadline;

  // The body's bytes and the time waited for them in the present window of the minimum rate.
  MinimumRate minimum_rate_;
  uint64_t window_bytes_ = 0;
  Duration window_waited_{};

  RequestBody request_body_;
  std::unique_ptr<Reader> upload_;
  uint64_t uploaded_ = 0;
  Status upload_health_;

  ReplyHead head_;
  size_t head_size_ = 0;
  std::optional<Error> head_failure_;  // Set when the head went past its bound.
  std::string pending_field_;          // It may yet be continued on the next line.
  bool head_complete_ = false;
  std::string received_;
  size_t received_taken_ = 0;
  std::optional<Status> outcome_;  // Set when the transfer has finished.
};

}  // namespace velmor::http
